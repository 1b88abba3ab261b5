// Tile saves as the download workers make them, with nothing else going on:
// N threads share a job's rectangle as the workers do (tile number modulo the
// thread count), each saving its tiles under the job's file names into one
// fresh tile folder with deferred durability; then the folder's file system
// is flushed as the progress save does. Prints both times: the writing limit
// of a job.
//
//   save_bench --work DIR [--mode new|replace|copy] [rectangle] [--threads N] [--bytes N]
//       new      every save creates its file
//       replace  every file exists already and is replaced (its first save is not timed)
//       copy     blank-tile copies to missing targets
#include "BenchFlags.h"
#include "BenchRect.h"
#include "Commonfunc.h"
#include "FileIO.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const ProjectName = "bench";

struct TOptions {
    std::string Work;
    std::string Mode = "new";
    TBenchRect Rect{26000, 20000, 200, 100, 15};
    int Threads = 8;
    int Bytes = 10240;
};

const char* const UsageText =
    "usage: save_bench --work DIR [--mode new|replace|copy] [--min-x N] [--min-y N]\n"
    "       [--columns N] [--rows N] [--zoom N] [--threads N] [--bytes N]\n";

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    TBenchFlags flags("save_bench", UsageText);
    flags.Add("--work", options.Work);
    flags.Add("--mode", options.Mode);
    AddRectangleFlags(flags, options.Rect);
    flags.Add("--threads", options.Threads);
    flags.Add("--bytes", options.Bytes);
    flags.Parse(argc, argv, 1);
    if (options.Work.empty() || options.Threads <= 0 || options.Rect.Tiles() <= 0) {
        flags.Fail("--work is required; the rectangle and --threads must not be empty");
    }
    if (options.Mode != "new" && options.Mode != "replace" && options.Mode != "copy") {
        flags.Fail("unknown mode " + options.Mode);
    }
    return options;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Saver t takes the tiles a worker with index t takes: columns outside, rows
// inside, every tile whose number leaves t modulo the thread count.
void SaveAll(const TOptions& options, const std::string& folder, const std::string& bytes,
             const std::string& blankPath, bool copy) {
    const TBenchRect& r = options.Rect;
    std::vector<std::thread> savers;
    for (int t = 0; t < options.Threads; ++t) {
        savers.emplace_back([&, t] {
            long long tileSeq = 0;
            for (int x = r.MinX; x <= r.MaxX(); ++x) {
                for (int y = r.MinY; y <= r.MaxY(); ++y) {
                    if (++tileSeq % options.Threads != t) {
                        continue;
                    }
                    const std::string path = folder + TileFileName(x, y);
                    if (copy) {
                        CopyFileNoReplace(blankPath, path, TDurability::Deferred);
                    } else {
                        WriteFileAtomically(path, bytes, TDurability::Deferred);
                    }
                }
            }
        });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
}

int Run(const TOptions& options) {
    const fs::path root = fs::path(options.Work) / ("save-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(root / ProjectName);
    const std::string folder = (root / ProjectName).string() + "/";
    const std::string bytes(static_cast<size_t>(options.Bytes), 'j');
    const std::string blankPath = (root / "blank.jpg").string();
    WriteFileAtomically(blankPath, bytes);
    if (options.Mode == "replace") {
        SaveAll(options, folder, bytes, blankPath, false);
        FlushFileSystemOf(folder);
    }

    const Clock::time_point start = Clock::now();
    SaveAll(options, folder, bytes, blankPath, options.Mode == "copy");
    const double saveSeconds = SecondsSince(start);
    const Clock::time_point flushStart = Clock::now();
    const bool flushed = FlushFileSystemOf(folder);
    const double flushSeconds = SecondsSince(flushStart);

    const auto files = static_cast<double>(options.Rect.Tiles());
    std::printf("RESULT mode=%s files=%lld threads=%d bytes=%d save_seconds=%.4f saves_per_second=%.0f "
                "flush_seconds=%.4f total_seconds=%.4f flushed=%d\n",
                options.Mode.c_str(), options.Rect.Tiles(), options.Threads, options.Bytes, saveSeconds,
                files / saveSeconds, flushSeconds, saveSeconds + flushSeconds, flushed ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Run(ParseOptions(argc, argv));
}
