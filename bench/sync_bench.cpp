// Workers hand log lines to the GUI thread through TThread::Synchronize, as
// the download workers do, into a shown log window (offscreen by default).
// Prints lines per second, the GUI thread's CPU per line, how late a 100 ms
// timer ticked and how often the log window painted; then the process CPU
// while idle, which must stay near zero.
//
//   sync_bench [--lines N] [--threads N] [--gap-us N] [--prefill N]
//       --threads  workers of the second run (the first run has one)
//       --gap-us   busy work of each worker between two lines
//       --prefill  lines already in the log window before the runs
#include "BenchFlags.h"
#include "LogView.h"
#include "Thread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const LogLine = "Thread3:seq=123459, file=26003-20059.jpg  ->ok!";
constexpr int TickIntervalMs = 100;
constexpr int IdleMs = 1000;
constexpr int WindowWidth = 800;
constexpr int WindowHeight = 600;

struct TOptions {
    int Lines = 1000000;
    int Threads = 8;
    int GapUs = 0;
    int Prefill = 0;
};

const char* const UsageText =
    "usage: sync_bench [--lines N] [--threads N] [--gap-us N] [--prefill N]\n";

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    TBenchFlags flags("sync_bench", UsageText);
    flags.Add("--lines", options.Lines);
    flags.Add("--threads", options.Threads);
    flags.Add("--gap-us", options.GapUs);
    flags.Add("--prefill", options.Prefill);
    flags.Parse(argc, argv, 1);
    if (options.Lines <= 0 || options.Threads <= 0 || options.GapUs < 0 || options.Prefill < 0) {
        flags.Fail("the counts must be positive");
    }
    return options;
}

double SecondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SpinFor(std::chrono::microseconds gap) {
    const Clock::time_point end = Clock::now() + gap;
    while (Clock::now() < end) {
    }
}

// Sends its share of the lines, one synchronous call each.
class TLineSender final : public TThread {
public:
    TLineSender(int lines, int gapUs, std::function<void()> append, std::function<void()> onDone)
        : TThread(false), Lines(lines), Gap(gapUs), Append(std::move(append)),
          OnDone(std::move(onDone)) {
        AfterConstruction();
    }
    ~TLineSender() override { TerminateAndWait(); }

protected:
    void Execute() override {
        for (int i = 0; i < Lines; ++i) {
            if (Gap.count() > 0) {
                SpinFor(Gap);
            }
            Synchronize(Append);
        }
        Synchronize(OnDone);
    }

private:
    const int Lines;
    const std::chrono::microseconds Gap;
    const std::function<void()> Append;
    const std::function<void()> OnDone;
};

// Counts the paint events of a widget.
class TPaintCounter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++Paints;
        }
        return QObject::eventFilter(watched, event);
    }
    int Paints = 0;
};

struct TRun {
    double Seconds = 0;
    double GuiCpuSeconds = 0;
    double WorstLatenessMs = 0;
    int Paints = 0;
};

TRun TimeRun(TLogView& log, TPaintCounter& paints, int threads, const TOptions& options) {
    QEventLoop loop;
    int running = threads;
    const auto done = [&] {
        if (--running == 0) {
            loop.quit();
        }
    };
    const auto append = [&log] { log.Append(LogLine); };

    TRun run;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const double lateMs = static_cast<double>(sinceTick.restart()) - TickIntervalMs;
        run.WorstLatenessMs = std::max(run.WorstLatenessMs, lateMs);
    });
    paints.Paints = 0;
    const double cpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const Clock::time_point start = Clock::now();
    sinceTick.start();
    ticker.start(TickIntervalMs);
    std::vector<std::unique_ptr<TLineSender>> senders;
    for (int i = 0; i < threads; ++i) {
        senders.push_back(
            std::make_unique<TLineSender>(options.Lines / threads, options.GapUs, append, done));
    }
    loop.exec();
    run.Seconds = SecondsSince(start);
    run.GuiCpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    run.Paints = paints.Paints;
    senders.clear();
    return run;
}

void PrintRun(const char* label, int threads, int lines, const TRun& run) {
    const double count = std::max(1, lines / threads * threads);
    std::printf("  %-9s %d worker(s)  %9.0f lines/s  %6.2f us per line  GUI CPU %5.2f us per "
                "line  timer worst %.1f ms late  %d paints in %.2f s\n",
                label, threads, count / run.Seconds, run.Seconds * 1e6 / count,
                run.GuiCpuSeconds * 1e6 / count, run.WorstLatenessMs, run.Paints, run.Seconds);
}

// Process CPU seconds spent while the event loop idles for IdleMs.
double IdleCpuSeconds() {
    const double start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QEventLoop loop;
    QTimer::singleShot(IdleMs, &loop, &QEventLoop::quit);
    loop.exec();
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const TOptions options = ParseOptions(argc, argv);

    TLogView log;
    TPaintCounter paints;
    log.viewport()->installEventFilter(&paints);
    log.resize(WindowWidth, WindowHeight);
    log.show();
    for (int i = 0; i < options.Prefill; ++i) {
        log.Append(LogLine);
    }
    QCoreApplication::processEvents();

    std::printf("Synchronous log lines: %d lines, %d us of work between lines, %d lines already "
                "in the log\n",
                options.Lines, options.GapUs, options.Prefill);
    PrintRun("one", 1, options.Lines, TimeRun(log, paints, 1, options));
    PrintRun("several", options.Threads, options.Lines,
             TimeRun(log, paints, options.Threads, options));
    std::printf("  idle      process CPU %.1f ms in %d ms\n", IdleCpuSeconds() * 1e3, IdleMs);
    return 0;
}
