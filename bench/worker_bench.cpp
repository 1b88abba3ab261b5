// 8 download workers fetch 20,000 small tiles from the loopback tile server
// into a temporary folder; the host appends their lines as fast as it can.
// Prints tiles and log lines per second.

#include "IdHTTP.h"
#include "RecordingHost.h"
#include "TileServer.h"
#include "Unit3.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Also passed to each worker as its thread count: a worker takes the tiles whose walk number
// modulo 8 equals its index, here 2,500 each.
constexpr int WorkerCount = 8;
constexpr int Zoom = 10;
constexpr int Columns = 100;
constexpr int Rows = 200; // 20,000 tiles
constexpr int MinX = 300;
constexpr int MinY = 400;
constexpr size_t TileBytes = 512;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InitHttpLayer();

    const std::string body(TileBytes, 'j');
    // The handler holds body by reference, so body is declared first and outlives the server.
    test_support::TileServer server([&body](const test_support::HttpRequest&) {
        test_support::HttpReply reply;
        reply.Body = body;
        return reply;
    });
    server.SetRecording(false);
    TIdHTTP::SetTestHostRedirect(server.Port());

    QTemporaryDir dir;
    const AnsiString savePath = dir.path().toStdString() + "/";
    // The workers write into savePath + "bench/" and do not create that folder themselves.
    if (!dir.isValid() || !CreateDir(savePath + "bench")) {
        std::fprintf(stderr, "cannot create the tile folder\n");
        return 1;
    }

    // Declared before the workers, which keep a reference to it until they are destroyed.
    test_support::RecordingHost host;
    // Room for one line per tile and one closing line per worker, 20,008 in all, so that a run
    // without failures does not regrow the list while timed.
    host.Lines.reserve(Columns * Rows + WorkerCount);
    std::vector<std::unique_ptr<TDownThread>> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < WorkerCount; ++i) {
        workers.push_back(std::make_unique<TDownThread>(host, false, MinX, MinX + Columns - 1, MinY,
                                                        MinY + Rows - 1, Zoom, WorkerCount,
                                                        savePath, "bench", 0, 0));
        // Counted only after construction, because the constructor takes the current count as the
        // worker's index; raising it earlier would shift the shares.
        ++host.ThreadsCreated;
        // The worker may already be running, but its decrement is executed in this thread, so it
        // cannot come before this increment.
        ++host.ThreadsRunning;
    }
    const bool done = test_support::ProcessEventsUntil([&] { return host.ThreadsRunning == 0; },
                                                       std::chrono::minutes(10));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Destroying a worker stops it and waits for it, so none is left to send a request once the
    // redirect is removed.
    workers.clear();
    TIdHTTP::SetTestHostRedirect(0);
    if (!done) {
        std::fprintf(stderr, "the workers did not finish\n");
        return 1;
    }

    const int tiles = Columns * Rows;
    std::printf("worker_bench: %d workers, %d tiles of %zu bytes, %zu requests, %d connections\n",
                WorkerCount, tiles, TileBytes, server.RequestCount(), server.ConnectionCount());
    std::printf("  %.3f s, %.0f tiles/s, %.0f log lines/s\n", seconds, tiles / seconds,
                static_cast<double>(host.Lines.size()) / seconds);
    return 0;
}
