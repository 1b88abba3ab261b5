// Tile saves as the download workers make them: N threads save small files
// into one fresh folder with deferred durability, then the folder's file
// system is flushed as the progress save does. Prints both times.
//
//   save_bench --work DIR [--mode new|replace|copy] [--files N] [--threads N] [--bytes N]
//       new      every save creates its file
//       replace  every file exists already and is replaced (its first save is not timed)
//       copy     blank-tile copies to missing targets
#include "BenchFlags.h"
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

struct TOptions {
    std::string Work;
    std::string Mode = "new";
    int Files = 20000;
    int Threads = 8;
    int Bytes = 10240;
};

const char* const UsageText =
    "usage: save_bench --work DIR [--mode new|replace|copy] [--files N] [--threads N] [--bytes N]\n";

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    TBenchFlags flags("save_bench", UsageText);
    flags.Add("--work", options.Work);
    flags.Add("--mode", options.Mode);
    flags.Add("--files", options.Files);
    flags.Add("--threads", options.Threads);
    flags.Add("--bytes", options.Bytes);
    flags.Parse(argc, argv, 1);
    if (options.Work.empty() || options.Threads <= 0 || options.Files <= 0) {
        flags.Fail("--work is required; --files and --threads must be positive");
    }
    if (options.Mode != "new" && options.Mode != "replace" && options.Mode != "copy") {
        flags.Fail("unknown mode " + options.Mode);
    }
    return options;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TileName(const std::string& folder, int index) {
    return folder + std::to_string(26000 + index % 200) + "-" + std::to_string(20000 + index / 200) + ".jpg";
}

// Thread t saves every file whose index leaves t modulo the thread count, as
// the workers share a job's tiles.
void SaveAll(const TOptions& options, const std::string& folder, const std::string& bytes,
             const std::string& blankPath, bool copy) {
    std::vector<std::thread> savers;
    for (int t = 0; t < options.Threads; ++t) {
        savers.emplace_back([&, t] {
            for (int i = t; i < options.Files; i += options.Threads) {
                if (copy) {
                    CopyFileNoReplace(blankPath, TileName(folder, i), TDurability::Deferred);
                } else {
                    WriteFileAtomically(TileName(folder, i), bytes, TDurability::Deferred);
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
    fs::create_directories(root / "tiles");
    const std::string folder = (root / "tiles").string() + "/";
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

    std::printf("RESULT mode=%s files=%d threads=%d bytes=%d save_seconds=%.4f saves_per_second=%.0f "
                "flush_seconds=%.4f total_seconds=%.4f flushed=%d\n",
                options.Mode.c_str(), options.Files, options.Threads, options.Bytes, saveSeconds,
                options.Files / saveSeconds, flushSeconds, saveSeconds + flushSeconds, flushed ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Run(ParseOptions(argc, argv));
}
