// Drives Tessellane jobs through the real main window, offscreen, against a
// loopback tile service (every host name is redirected to 127.0.0.1:PORT),
// and prints what they cost.
//
//   job_bench job   --port P --work DIR [rectangle] [--threads N]
//       One job; ends with "RESULT seconds=... tiles=... files=... bytes=...".
//   job_bench scale --port P --work DIR [rectangle] [--threads N] [--busy-megabytes N]
//       A large job whose tiles the service does not have, so every reply is
//       a 404 and every tile gets a copy of the blank tile, beside the list
//       file and the log; then the list file against dd, and the log append
//       and the workers' synchronous call on their own. With --busy-megabytes
//       another process (dd) writes that much into the work folder's file
//       system from the click on, and only the job's own figures are printed.
//
// Every job run also measures the longest GUI stall after the click: the
// largest gap between two ticks of a short timer, less its interval.
#include "BenchFlags.h"
#include "BenchRect.h"
#include "Dialogs.h"
#include "Exception.h"
#include "IdHTTP.h"
#include "ListFile.h"
#include "LogView.h"
#include "ProgramEntry.h"
#include "Thread.h"
#include "Unit1.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// RunJob compares the recorded message with this text exactly, so it has to stay equal to what
// CompleteJob passes to ShowMessage. With any difference a completed job would run on to the
// timeout and be reported as unfinished.
const char* const FinishedMessage = "Download finished!";
// Typed without ".tsln", so the window works on "bench.tsln" while Edit11 still says "bench".
// StoredJobMatchesInputs compares these two and fails, so a second run in the same work folder
// starts a new job instead of resuming the old one.
const char* const ProjectName = "bench";
// The append timings repeat this one line, so the text length is the same in each append and the
// per-line costs can be compared.
const char* const SavedTileLine = "Thread3:seq=123459, file=26003-20059.jpg  ->ok!";
// Decimal, unlike dd's 1M blocks of 1048576 bytes: 1000 of those blocks would print as 1048.6 MB
// in this unit.
constexpr double BytesPerMegabyte = 1e6;
// Has to equal the interval of the job timer, since SummariseTicks takes the part of a tick gap
// above it as lateness.
constexpr int TickIntervalMs = 1000;
// Has to equal ProgressSaveTicks in Unit1Job.cpp, which is private to that file. With another
// value SummariseTicks would pick ticks that start no save, and the "4th tick" text in PrintTicks
// would be wrong too.
constexpr int PeriodicSaveEvery = 4;
// Log size at which a periodic save is quoted, so that runs of different lengths can be compared
// at a similar point.
constexpr size_t ReferenceLogLines = 1000000;
// Resolution of WorkersSeconds: the end of the last worker is noticed up to about this much late,
// and later still while the GUI thread is stalled.
constexpr int WorkersPollMs = 10;
constexpr int StallWatchIntervalMs = 5;
constexpr size_t LogTailLines = 10;
constexpr double MillisecondsPerSecond = 1000;

// The rectangle here is only a placeholder, as ParseOptions sets it by mode before the flags are
// read. Threads above the window's MaxDownThreads make the window refuse the job, which then shows
// up as an unfinished run with the refusal among its messages.
struct TOptions {
    std::string Mode;
    int Port = 0;
    TBenchRect Rect;
    int Threads = 8;
    std::string Work;
    std::string Version = "1";
    int TimeoutSeconds = 3600;
    int AppendLines = 1000000;
    int SyncLines = 1000000;
    int ListRepeats = 3;
    int BusyMegabytes = 0;
};

const char* const UsageText =
    "usage: job_bench job|scale --port P --work DIR\n"
    "       [--min-x N] [--min-y N] [--columns N] [--rows N] [--zoom N] [--threads N]\n"
    "       [--version TEXT] [--timeout-seconds N]\n"
    "       scale only: [--append-lines N] [--sync-lines N] [--list-repeats N]\n"
    "                   [--busy-megabytes N]\n"
    "  job   default rectangle 200 x 100 tiles at zoom 15 from column 26000, row 20000\n"
    "  scale default rectangle 1000 x 1000 tiles at zoom 17 from column 60000, row 50000\n";

// The mode's rectangle is set first and the flags are read into the same fields, so a flag changes
// one value and leaves the rest: "scale --rows 10" gives 1000 x 10 tiles at zoom 17. The
// statements after each Fail rely on it not returning; the first one guards the read of argv[1].
TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    TBenchFlags flags("job_bench", UsageText);
    if (argc < 2) {
        flags.Fail("name a mode");
    }
    options.Mode = argv[1];
    if (options.Mode == "job") {
        options.Rect = {26000, 20000, 200, 100, 15};
    } else if (options.Mode == "scale") {
        options.Rect = {60000, 50000, 1000, 1000, 17};
    } else {
        flags.Fail("unknown mode " + options.Mode);
    }
    flags.Add("--port", options.Port);
    AddRectangleFlags(flags, options.Rect);
    flags.Add("--threads", options.Threads);
    flags.Add("--work", options.Work);
    flags.Add("--version", options.Version);
    flags.Add("--timeout-seconds", options.TimeoutSeconds);
    flags.Add("--append-lines", options.AppendLines);
    flags.Add("--sync-lines", options.SyncLines);
    flags.Add("--list-repeats", options.ListRepeats);
    flags.Add("--busy-megabytes", options.BusyMegabytes);
    // Parsing starts at index 2, past the program name and the mode.
    flags.Parse(argc, argv, 2);
    if (options.Port <= 0 || options.Work.empty()) {
        flags.Fail("--port and --work are required");
    }
    // Zero means no busy writer and is accepted in both modes; a size above zero is accepted only
    // with scale, because RunJobMode creates no writer.
    if (options.BusyMegabytes < 0 || (options.BusyMegabytes > 0 && options.Mode != "scale")) {
        flags.Fail("--busy-megabytes is a positive size of the scale mode");
    }
    // The window takes longitudes and latitudes, not tile numbers, and converts them itself. If
    // the corner centres did not convert back to the same tiles, the job would cover another
    // rectangle than the one used for the tile counts and rates.
    if (!CoversExactly(CornerTileCentres(options.Rect), options.Rect)) {
        flags.Fail("the rectangle's corner tile centres do not map back to it");
    }
    return options;
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Counts the calling thread only, so both readings of a difference have to be taken on the same
// thread; RunJob and the stall watch take them on the GUI thread.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// User plus system time of all threads of this process. A dd child is a process of its own and is
// not included.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "VmHWM:" or "VmRSS:" figure of /proc/self/status, in bytes.
double ProcessMemoryBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    // Takes the first word of each line as the name and skips the rest of a line that does not
    // match. The kernel gives these figures in units of 1024 bytes, so "VmRSS: 2048 kB" returns
    // 2097152.
    while (status >> name) {
        if (name == field) {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    // A field that is not found, or a status file that cannot be opened, gives 0 rather than an
    // error.
    return 0;
}

// Sorts its own copy, so the caller's order is kept. With an even count the upper of the two
// middle values is returned: 1, 2, 3, 4 gives 3. No values give 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Replaces the whole file. Binary mode keeps the "\r\n" of the ini text as written, and a file
// that cannot be opened, such as one in a missing folder, throws.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw Exception("cannot write " + path.string());
    }
}

// ini/config.ini (no pause, no proxy), ini/s.txt and blankimg/blank.jpg:
// what the main window reads from its program folder.
void PrepareProgramFolder(const fs::path& folder, const std::string& version) {
    // Creates missing parents too, so the work folder itself exists after this step, before the
    // window has to create the save folder inside it.
    fs::create_directories(folder / "ini");
    // ReadClickSettings reads this file at each click. A pause between requests would dominate the
    // measured times, and without a proxy the stored password is not needed for the start.
    WriteText(folder / "ini" / "config.ini",
              "[IniParas]\r\nSleepSeconds=0\r\n[Proxy]\r\nUseProxy=0\r\n");
    WriteText(folder / "ini" / "s.txt", ServerParamLine(version));
    fs::create_directories(folder / "blankimg");
    // Overwriting lets the benchmark run again in a work folder that already has the image.
    fs::copy_file(fs::path(TESSELLANE_PROGRAM_DIR) / "blankimg" / "blank.jpg",
                  folder / "blankimg" / "blank.jpg", fs::copy_options::overwrite_existing);
}

// Looks a child up by object name and by type, so a wrong type fails like a wrong name. It throws
// instead of returning null, which lets callers dereference the result directly.
template <class Widget>
Widget* FormChild(const char* name) {
    auto* child = Form1->findChild<Widget*>(QString::fromUtf8(name));
    if (child == nullptr) {
        throw Exception(std::string("the main window has no ") + name);
    }
    return child;
}

void SetInput(const char* name, const std::string& text) {
    FormChild<QLineEdit>(name)->setText(QString::fromStdString(text));
}

TLogView& LogView() { return *FormChild<TLogView>("Memo1"); }

// Start and end of every tick of Form1's job timer: the event filter sees the
// timer event before the timer emits, and the slot, connected after the
// window's own, runs once the tick handler has returned.
struct TTick {
    Clock::time_point Start;
    Clock::time_point End;
    // Value of TimerTicks after the handler, which increments it first. Recorded job ticks
    // therefore start at 1, and 0 can stand for "no tick" in the summary and in the stall report.
    int Number = 0;
    // Counted at the end of the tick, so lines added by the tick's own handler are included.
    size_t LogLines = 0;
    double Seconds() const { return SecondsBetween(Start, End); }
};

class TTickRecorder final : public QObject {
public:
    // Create it only after the window has connected its own handler: slots run in the order of
    // their connection, and OnTickEnd has to come last to see the handler's full duration. It also
    // has to exist before the job starts, or early ticks are lost.
    explicit TTickRecorder(QTimer* timer) {
        timer->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, &TTickRecorder::OnTickEnd);
    }

    const std::vector<TTick>& Ticks() const { return Recorded; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            PendingStart = Clock::now();
        }
        // The base class returns false, which lets the event go on to the timer. Returning true
        // would swallow it and the job's ticks would stop.
        return QObject::eventFilter(watched, event);
    }

private:
    void OnTickEnd() {
        Recorded.push_back({PendingStart, Clock::now(), TimerTicks, LogView().Entries().Count()});
    }

    Clock::time_point PendingStart;
    std::vector<TTick> Recorded;
};

// What the GUI thread did between two timeouts of the stall watch.
struct TGap {
    Clock::time_point From;
    Clock::time_point To;
    // CPU time of the thread within the gap. Far below Ms() it means the thread was mostly off the
    // CPU; close to Ms() it means the thread was busy with its own work.
    double OnCpuMs = 0;
    long Waits = 0;
    long Preemptions = 0;
    double Ms() const { return SecondsBetween(From, To) * MillisecondsPerSecond; }
};

// Running totals of the calling thread, of which only differences mean anything. Waits are
// voluntary context switches, where the thread gave up the CPU to wait; preemptions are
// involuntary ones, where the scheduler took it away.
struct TThreadClock {
    Clock::time_point Now;
    double CpuSeconds = 0;
    long Waits = 0;
    long Preemptions = 0;

    static TThreadClock Read() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {Clock::now(), ThreadCpuSeconds(), usage.ru_nvcsw, usage.ru_nivcsw};
    }
};

// The GUI thread's longest stall: the largest gap between two timeouts of a
// short precise timer, less the interval, and when it began (from start());
// also how much of it the thread ran, and how often it waited (for a lock,
// the disk, ...) or was preempted meanwhile.
class TStallWatch final : public QObject {
public:
    TStallWatch() {
        // Coarser timer types may shift a timeout to group wakeups, and that shift would be
        // counted as a stall.
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(StallWatchIntervalMs);
        connect(&Timer, &QTimer::timeout, this, &TStallWatch::OnTimeout);
    }

    // The origin only dates the stall. The first gap begins at this call, so the time of the click
    // and of starting dd is not counted as a stall, although LongestAtSeconds is measured from the
    // click.
    void Start(Clock::time_point origin) {
        Origin = origin;
        Last = TThreadClock::Read();
        Timer.start();
    }
    void Stop() {
        // Closes the gap still open when the loop ends. The completion tick quits the loop from
        // inside its handler, so without this last reading its own duration, saves included, would
        // be missed.
        OnTimeout();
        Timer.stop();
    }

    // A timeout 12 ms after the previous one counts as a stall of 7 ms. Without a started watch
    // the longest gap is 0, and the limit keeps the result at 0 instead of -5.
    double LongestMs() const { return std::max(0.0, Longest.Ms() - StallWatchIntervalMs); }
    // Seconds from the origin to the start of the longest gap.
    double LongestAtSeconds() const { return SecondsBetween(Origin, Longest.From); }
    // The whole gap, with the timer interval still in it, unlike LongestMs. TickDuringStall needs
    // these unreduced end points.
    TGap Longest;

private:
    void OnTimeout() {
        const TThreadClock now = TThreadClock::Read();
        const TGap gap{Last.Now, now.Now, (now.CpuSeconds - Last.CpuSeconds) * MillisecondsPerSecond,
                       now.Waits - Last.Waits, now.Preemptions - Last.Preemptions};
        // The strict comparison keeps the earliest of several equally long gaps.
        if (gap.Ms() > Longest.Ms()) {
            Longest = gap;
        }
        Last = now;
    }

    QTimer Timer;
    Clock::time_point Origin;
    TThreadClock Last;
};

// Another program writing to the same file system: dd of zeros into a file,
// started from the event loop and left to run beside the job.
class TBusyWriter {
public:
    TBusyWriter(fs::path target, int megabytes) : Target(std::move(target)), Megabytes(megabytes) {
        // The end time is taken when the event loop delivers the signal, so a dd that ends during
        // a GUI stall is timed up to the end of that stall.
        QObject::connect(&Process, &QProcess::finished, [this] { End = Clock::now(); });
    }
    ~TBusyWriter() {
        // Waits without a time limit, because dd could otherwise go on writing to a file that is
        // being removed. This also covers the early returns of RunScaleMode. If dd was not started
        // the wait returns at once, and a failed removal is ignored so that the destructor does
        // not throw.
        Process.waitForFinished(-1);
        std::error_code ignored;
        fs::remove(Target, ignored);
    }

    void Start() {
        Begin = Clock::now();
        Process.start(QStringLiteral("dd"),
                      {QStringLiteral("if=/dev/zero"),
                       QStringLiteral("of=") + QString::fromStdString(Target.string()),
                       QStringLiteral("bs=1M"), QStringLiteral("count=") + QString::number(Megabytes),
                       QStringLiteral("status=none")});
        if (!Process.waitForStarted()) {
            throw Exception("dd did not start");
        }
    }
    // Seconds dd took, once it has ended (waits for it).
    double Seconds() {
        Process.waitForFinished(-1);
        // A dd that failed, for example on a full disk, did not put the requested load on the file
        // system, so its time is not reported.
        if (Process.exitCode() != 0) {
            throw Exception("dd failed with exit code " + std::to_string(Process.exitCode()));
        }
        QCoreApplication::processEvents();
        return SecondsBetween(Begin, End);
    }
    int SizeMegabytes() const { return Megabytes; }

private:
    const fs::path Target;
    const int Megabytes;
    QProcess Process;
    Clock::time_point Begin;
    Clock::time_point End;
};

// Times are in seconds from the start of the click unless the name says otherwise. Finished is set
// only by the completion message, so a refused click, a failed start and a timeout all leave it
// false, with the texts shown so far in Messages.
struct TJobRun {
    bool Finished = false;
    double ClickSeconds = 0;
    double WorkersSeconds = 0;
    double Seconds = 0;
    double GuiCpuSeconds = 0;
    double ProcessCpuSeconds = 0;
    double LongestStallMs = 0;
    double LongestStallAtSeconds = 0;
    TGap LongestStall;
    std::vector<std::string> Messages;
};

// Follows the window's own assignment of edits, in which Edit3 is the right longitude and Edit2
// the top latitude. The window creates the save folder if needed and lowers the thread count to
// the number of tiles.
void FillJobInputs(const TOptions& options, const fs::path& saveFolder) {
    const TJobCoordinates c = CornerTileCentres(options.Rect);
    SetInput("Edit1", CoordinateText(c.Left));
    SetInput("Edit3", CoordinateText(c.Right));
    SetInput("Edit2", CoordinateText(c.Top));
    SetInput("Edit4", CoordinateText(c.Bottom));
    SetInput("Edit5", std::to_string(options.Rect.Zoom));
    SetInput("Edit10", std::to_string(options.Threads));
    SetInput("Edit6", saveFolder.string());
    SetInput("Edit11", ProjectName);
}

// The Download click and the event loop up to "Download finished!", timed
// from the click; also when the last worker ended, which the completion
// tick follows within a second, and the longest GUI stall after the click.
// The click itself is timed on its own. A busy writer starts after the click.
TJobRun RunJob(const TOptions& options, const fs::path& saveFolder, TBusyWriter* busy = nullptr) {
    TJobRun run;
    TStallWatch stalls;
    Clock::time_point start;
    QTimer workersWatch;
    workersWatch.setInterval(WorkersPollMs);
    QTimer::connect(&workersWatch, &QTimer::timeout, &workersWatch, [&] {
        // The watch is started after the click has created the workers, so 0 here means that they
        // have ended, not that they have yet to start.
        if (Form1->ThreadsRunning == 0) {
            run.WorkersSeconds = SecondsBetween(start, Clock::now());
            workersWatch.stop();
        }
    });
    QEventLoop loop;
    // Set before the click, since refusals are shown during it. The completion message is the last
    // statement of CompleteJob, so the measured time includes the final saves and the deletion of
    // the workers.
    SetMessageBoxRecorder([&](const TMessageBoxRecord& record) {
        run.Messages.push_back(record.Text);
        if (record.Text == FinishedMessage) {
            run.Finished = true;
            loop.quit();
        }
    });
    // Quits the loop without setting Finished, so a job that hangs is reported as unfinished
    // instead of blocking the benchmark.
    QTimer::singleShot(std::chrono::seconds(options.TimeoutSeconds), &loop, &QEventLoop::quit);
    ServerParamsLoaded = true;
    FillJobInputs(options, saveFolder);

    // Readings begin once the inputs are filled in, so setting the edits is not charged to the
    // job.
    const double guiCpuStart = ThreadCpuSeconds();
    const double processCpuStart = ProcessCpuSeconds();
    start = Clock::now();
    try {
        Form1->BitBtn1Click();
    } catch (const std::exception& e) {
        run.Messages.push_back(std::string("click failed: ") + e.what());
    }
    run.ClickSeconds = SecondsBetween(start, Clock::now());
    // The caption tells whether a job is under way. After a refusal it still reads "Download", and
    // entering the loop would only wait for the timeout.
    if (!run.Finished && FormChild<QPushButton>("BitBtn1")->text() == QStringLiteral("Stop")) {
        if (busy != nullptr) {
            busy->Start();
        }
        workersWatch.start();
        stalls.Start(start);
        loop.exec();
        stalls.Stop();
    }
    run.Seconds = SecondsBetween(start, Clock::now());
    run.LongestStallMs = stalls.LongestMs();
    run.LongestStallAtSeconds = stalls.LongestAtSeconds();
    run.LongestStall = stalls.Longest;
    // Still 0 if the completion tick ended the loop before the next poll, or if the workers were
    // not seen to end at all. The total time is then the closest known bound.
    if (run.WorkersSeconds == 0) {
        run.WorkersSeconds = run.Seconds;
    }
    run.GuiCpuSeconds = ThreadCpuSeconds() - guiCpuStart;
    run.ProcessCpuSeconds = ProcessCpuSeconds() - processCpuStart;
    // The recorder refers to locals of this function, so it has to be removed before they go out
    // of scope.
    SetMessageBoxRecorder({});
    return run;
}

// Returns true when the caller should give up, after printing the recorded messages, which usually
// name the refusal or the failure.
bool ReportUnfinished(const TJobRun& run) {
    if (run.Finished) {
        return false;
    }
    std::cout << "the job did not finish; messages:\n";
    for (const std::string& message : run.Messages) {
        std::cout << "  " << message << "\n";
    }
    return true;
}

struct TFolderContent {
    long long Files = 0;
    long long Bytes = 0;
};

// Counts regular files directly in the folder, not in subfolders. A folder that cannot be opened
// gives zeros instead of an exception.
TFolderContent FolderContent(const fs::path& folder) {
    TFolderContent content;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            ++content.Files;
            content.Bytes += static_cast<long long>(entry.file_size());
        }
    }
    return content;
}

// The files and bytes are what the tile folder holds after the job, including files left there by
// an earlier run in the same work folder. They are printed beside the expected tile count and not
// compared with it.
int RunJobMode(const TOptions& options) {
    const TJobRun run = RunJob(options, fs::path(options.Work) / "save");
    if (ReportUnfinished(run)) {
        return 1;
    }
    const TFolderContent tiles = FolderContent(fs::path(options.Work) / "save" / ProjectName);
    std::printf("RESULT seconds=%.4f workers_seconds=%.4f tiles=%lld files=%lld bytes=%lld "
                "click_seconds=%.4f gui_cpu_seconds=%.3f process_cpu_seconds=%.3f log_lines=%zu "
                "stall_ms=%.1f stall_at_seconds=%.3f stall_on_cpu_ms=%.1f\n",
                run.Seconds, run.WorkersSeconds, options.Rect.Tiles(), tiles.Files, tiles.Bytes,
                run.ClickSeconds, run.GuiCpuSeconds, run.ProcessCpuSeconds,
                LogView().Entries().Count(), run.LongestStallMs, run.LongestStallAtSeconds,
                run.LongestStall.OnCpuMs);
    return 0;
}

// --- scale mode ---------------------------------------------------------

struct TListFileTiming {
    long long Bytes = 0;
    double WriterSeconds = 0;
    double DdSeconds = 0;
};

double TimeDd(const fs::path& target, long long bytes) {
    // With count_bytes the count is a number of bytes, not of blocks, so dd writes exactly the
    // size of the list file: 2500000 bytes become two full blocks and one of 402848. The measured
    // time includes starting the process.
    const QStringList arguments{QStringLiteral("if=/dev/zero"),
                                QStringLiteral("of=") + QString::fromStdString(target.string()),
                                QStringLiteral("bs=1M"), QStringLiteral("iflag=count_bytes"),
                                QStringLiteral("count=") + QString::number(bytes),
                                QStringLiteral("status=none")};
    const Clock::time_point start = Clock::now();
    const int exitCode = QProcess::execute(QStringLiteral("dd"), arguments);
    const double seconds = SecondsBetween(start, Clock::now());
    if (exitCode != 0) {
        throw Exception("dd failed with exit code " + std::to_string(exitCode));
    }
    return seconds;
}

// The list file writer of the job against dd writing as many bytes into the
// same folder with the writer's durability: plain writes, no sync (the job's
// progress save flushes the file system later).
TListFileTiming TimeListFile(const TOptions& options, const fs::path& folder) {
    const TBenchRect& r = options.Rect;
    const TTileRect rect{r.MinX, r.MaxX(), r.MinY, r.MaxY()};
    const fs::path listPath = folder / "listbench_list.txt";
    const fs::path ddPath = folder / "listbench_dd.bin";
    std::vector<double> writer;
    std::vector<double> dd;
    TListFileTiming timing;
    // At least one round runs, even for a repeat count of 0. Writer and dd take turns, so a change
    // in the disk's load affects both series alike, and both files are removed after each round so
    // that the next one creates them anew.
    for (int i = 0; i < std::max(1, options.ListRepeats); ++i) {
        const Clock::time_point start = Clock::now();
        WriteListFile(listPath.string(), rect, r.Zoom);
        writer.push_back(SecondsBetween(start, Clock::now()));
        timing.Bytes = static_cast<long long>(fs::file_size(listPath));
        dd.push_back(TimeDd(ddPath, timing.Bytes));
        fs::remove(listPath);
        fs::remove(ddPath);
    }
    timing.WriterSeconds = Median(writer);
    timing.DdSeconds = Median(dd);
    return timing;
}

// Sends lines to the log through the synchronous call, as a worker does.
class TLineSender final : public TThread {
public:
    TLineSender(int lines, std::function<void()> onDone)
        : TThread(false), Lines(lines), OnDone(std::move(onDone)) {
        // Called last, when Lines and OnDone are set, because Execute reads both.
        AfterConstruction();
    }
    // The thread has to end here, while the members that Execute uses still exist; in the base
    // destructor they would already be gone.
    ~TLineSender() override { TerminateAndWait(); }

protected:
    void Execute() override {
        // Built once outside the loop, so that constructing the function object is not part of the
        // cost per line.
        const std::function<void()> append = [] { Form1->AppendLogLine(SavedTileLine); };
        for (int i = 0; i < Lines; ++i) {
            Synchronize(append);
        }
        // Goes through the same call as the lines, so it runs on the GUI thread after this
        // sender's last line, and the shared countdown needs no lock.
        Synchronize(OnDone);
    }

private:
    const int Lines;
    const std::function<void()> OnDone;
};

// Seconds for `threads` workers to append `lines` lines in all.
double TimeSynchronousAppends(int threads, int lines) {
    // Each timing starts from an empty log, so lines of the job or of an earlier timing do not
    // affect it.
    LogView().Clear();
    QEventLoop loop;
    int running = threads;
    const auto done = [&] {
        if (--running == 0) {
            loop.quit();
        }
    };
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<TLineSender>> senders;
    for (int i = 0; i < threads; ++i) {
        // The lines are split evenly: 1000000 over 8 threads gives 125000 each.
        senders.push_back(std::make_unique<TLineSender>(lines / threads, done));
    }
    loop.exec();
    // Read before the senders are destroyed, so joining their threads is not part of the result.
    const double seconds = SecondsBetween(start, Clock::now());
    senders.clear();
    return seconds;
}

// Seconds for the GUI thread to append `lines` lines itself.
double TimeDirectAppends(int lines) {
    LogView().Clear();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < lines; ++i) {
        Form1->AppendLogLine(SavedTileLine);
    }
    const double seconds = SecondsBetween(start, Clock::now());
    // Handles the events that the appends left pending, after the clock was read, so they burden
    // neither this figure nor the next timing.
    QCoreApplication::processEvents();
    return seconds;
}

// A tick whose Number is 0 means that no such tick was found.
struct TTickSummary {
    int Count = 0;
    double WorstLatenessMs = 0;
    TTick LongestTick;
    TTick LongestSave;
    TTick SaveNearReference;
    TTick Completion;
};

TTickSummary SummariseTicks(const std::vector<TTick>& ticks) {
    TTickSummary summary;
    summary.Count = static_cast<int>(ticks.size());
    if (!ticks.empty()) {
        // CompleteJob stops the timer, so the last recorded tick of a finished job is the one that
        // completed it.
        summary.Completion = ticks.back();
    }
    for (size_t i = 0; i < ticks.size(); ++i) {
        const TTick& tick = ticks[i];
        if (i > 0) {
            // Measured from start to start: tick starts 1250 ms apart give a lateness of 250 ms.
            // The first tick has no predecessor and is left out.
            const double gapMs = SecondsBetween(ticks[i - 1].Start, tick.Start) * 1000;
            summary.WorstLatenessMs = std::max(summary.WorstLatenessMs, gapMs - TickIntervalMs);
        }
        if (tick.Seconds() > summary.LongestTick.Seconds()) {
            summary.LongestTick = tick;
        }
        // The last tick is the completion, with its own saves.
        if (tick.Number % PeriodicSaveEvery != 0 || i + 1 == ticks.size()) {
            continue;
        }
        if (tick.Seconds() > summary.LongestSave.Seconds()) {
            summary.LongestSave = tick;
        }
        // The counts are unsigned, so the smaller is subtracted from the larger; the other way
        // round would wrap to a huge number. Logs of 800000 and of 1200000 lines are equally far,
        // 200000, from the reference.
        const auto distance = [](const TTick& t) {
            return t.LogLines > ReferenceLogLines ? t.LogLines - ReferenceLogLines
                                                  : ReferenceLogLines - t.LogLines;
        };
        // The first save tick is taken whatever its distance, and a later one replaces it only if
        // strictly nearer.
        if (summary.SaveNearReference.Number == 0 ||
            distance(tick) < distance(summary.SaveNearReference)) {
            summary.SaveNearReference = tick;
        }
    }
    return summary;
}

double Megabytes(double bytes) { return bytes / BytesPerMegabyte; }

long long FileBytes(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<long long>(size);
}

// The GUI time per line divides the thread's whole CPU time by the log lines, so 12 s over 1000000
// lines prints 12 us. That time starts at the click and therefore also includes the writing of the
// project and list files.
void PrintScaleJob(const TOptions& options, const TJobRun& run, size_t logLines) {
    const TBenchRect& r = options.Rect;
    std::printf("%s: %lld tiles (%d x %d at zoom %d), %d threads, every reply 404, "
                "every tile a copy of the blank tile\n",
                options.BusyMegabytes > 0 ? "Busy-disk scale job" : "Scale job", r.Tiles(),
                r.Columns, r.Rows, r.Zoom, options.Threads);
    std::printf("  job                  %8.2f s  %9.0f tiles/s  %zu log lines  %9.0f lines/s "
                "(last worker ended at %.2f s: %.0f lines/s)\n",
                run.Seconds, static_cast<double>(r.Tiles()) / run.Seconds, logLines,
                static_cast<double>(logLines) / run.Seconds, run.WorkersSeconds,
                static_cast<double>(logLines) / run.WorkersSeconds);
    std::printf("  CPU                  GUI thread %.2f s (%.2f us per log line), "
                "whole process %.2f s\n",
                run.GuiCpuSeconds, run.GuiCpuSeconds * 1e6 / static_cast<double>(logLines),
                run.ProcessCpuSeconds);
    std::printf("  Download click       %8.3f s  (project file, list file, log head, workers)\n",
                run.ClickSeconds);
}

// A ratio above 1 means that the list file writer took longer than dd for the same number of
// bytes.
void PrintListFile(const TListFileTiming& timing, int repeats) {
    std::printf("  list file            %8.3f s  %.1f MB, median of %d; dd of the same bytes "
                "%.3f s; ratio %.2f (both plain writes, no fsync)\n",
                timing.WriterSeconds, Megabytes(static_cast<double>(timing.Bytes)),
                std::max(1, repeats), timing.DdSeconds, timing.WriterSeconds / timing.DdSeconds);
}

// A periodic save tick covers only the GUI thread's share, which is collecting the progress,
// taking the log snapshot and handing them to the saver; while an earlier save still runs, even
// that is left out. The completion tick waits for its saves, so the two figures do not measure the
// same work.
void PrintTicks(const TTickSummary& ticks, long long logFileBytes) {
    if (ticks.LongestSave.Number == 0) {
        std::printf("  periodic save tick   none (the job ended before its 4th tick)\n");
    } else {
        std::printf("  periodic save tick   largest %.3f s at %zu lines; at %zu lines %.3f s (GUI thread)\n",
                    ticks.LongestSave.Seconds(), ticks.LongestSave.LogLines,
                    ticks.SaveNearReference.LogLines, ticks.SaveNearReference.Seconds());
    }
    std::printf("  completion tick      %.3f s at %zu lines (closing lines, saves waited for, "
                "workers deleted; log file %.1f MB)\n",
                ticks.Completion.Seconds(), ticks.Completion.LogLines,
                Megabytes(static_cast<double>(logFileBytes)));
    std::printf("  timer                %d ticks, worst lateness %.1f ms, longest tick %.3f s "
                "(tick %d)\n",
                ticks.Count, ticks.WorstLatenessMs, ticks.LongestTick.Seconds(),
                ticks.LongestTick.Number);
}

// The timer tick, if any, that overlaps the longest stall.
int TickDuringStall(const TJobRun& run, const std::vector<TTick>& ticks) {
    // Two spans overlap when each begins before the other ends, so a tick that ends exactly where
    // the stall begins does not count. The first overlapping tick is returned, and 0 if there is
    // none.
    for (const TTick& tick : ticks) {
        if (tick.Start < run.LongestStall.To && tick.End > run.LongestStall.From) {
            return tick.Number;
        }
    }
    return 0;
}

void PrintStall(const TJobRun& run, const std::vector<TTick>& ticks) {
    const int tick = TickDuringStall(run, ticks);
    const TGap& gap = run.LongestStall;
    std::printf("  GUI stall            longest %.1f ms, %.2f s after the click (%s%s; "
                "largest gap of a %d ms timer less its interval); meanwhile the GUI thread ran "
                "%.1f ms, waited %ld times, was preempted %ld times\n",
                run.LongestStallMs, run.LongestStallAtSeconds,
                tick == 0 ? "between ticks" : "during tick ",
                tick == 0 ? "" : std::to_string(tick).c_str(), StallWatchIntervalMs, gap.OnCpuMs,
                gap.Waits, gap.Preemptions);
}

// Seconds() waits for dd, so this call can block when the writer outlasts the job.
void PrintBusyWriter(TBusyWriter& busy) {
    std::printf("  busy disk            dd wrote %d MB into the same file system from the click "
                "on, in %.2f s\n",
                busy.SizeMegabytes(), busy.Seconds());
}

// The peak covers the whole life of the process, so growth subtracts what was in use before the
// job. A peak of 300 MB, a baseline of 60 MB and a log of 60 MB print ratios of 5 and 4.
void PrintMemory(double peakBytes, double baselineBytes, long long logFileBytes) {
    const auto logBytes = static_cast<double>(logFileBytes);
    std::printf("  peak memory          VmHWM %.1f MB (before the job %.1f MB); log %.1f MB; "
                "peak/log %.2f, growth/log %.2f\n",
                Megabytes(peakBytes), Megabytes(baselineBytes), Megabytes(logBytes),
                peakBytes / logBytes, (peakBytes - baselineBytes) / logBytes);
}

void PrintAppends(int lines, double directSeconds, int syncLines, double oneWorkerSeconds,
                  int threads, double workersSeconds) {
    // The lower limit of 1 avoids a division by zero when a line count of 0 is asked for.
    const auto perLineUs = [](double seconds, int count) {
        return seconds * 1e6 / std::max(1, count);
    };
    std::printf("  log append (GUI)     %.3f us per line (%d lines appended by the GUI thread)\n",
                perLineUs(directSeconds, lines), lines);
    std::printf("  synchronous append   1 worker %.2f us per line (%.0f lines/s); %d workers "
                "%.2f us per line (%.0f lines/s); %d lines\n",
                perLineUs(oneWorkerSeconds, syncLines), syncLines / oneWorkerSeconds, threads,
                perLineUs(workersSeconds, syncLines), syncLines / workersSeconds, syncLines);
}

int RunScaleMode(const TOptions& options) {
    const fs::path saveFolder = fs::path(options.Work) / "save";
    // The form exists by now and has not started a job, which is the moment the recorder needs.
    TTickRecorder ticks(Form1->Timer1);
    std::unique_ptr<TBusyWriter> busy;
    if (options.BusyMegabytes > 0) {
        busy = std::make_unique<TBusyWriter>(fs::path(options.Work) / "busy.bin", options.BusyMegabytes);
    }
    const double baselineBytes = ProcessMemoryBytes("VmRSS:");
    const TJobRun run = RunJob(options, saveFolder, busy.get());
    if (ReportUnfinished(run)) {
        return 1;
    }
    // Read before the list file and append timings, whose own memory use could raise the peak.
    const double peakBytes = ProcessMemoryBytes("VmHWM:");
    const long long files = FolderContent(saveFolder / ProjectName).Files;
    // A job can finish although tiles failed, and its rates would then describe less work. Extra
    // files, such as those of a larger earlier run in the same folder, are refused as well.
    if (files != options.Rect.Tiles()) {
        std::cout << "the job left " << files << " of " << options.Rect.Tiles() << " tiles; its log ends:\n";
        const TLogLines& log = LogView().Entries();
        // Starts ten lines before the end, or at 0 for a shorter log, where the unsigned
        // subtraction would wrap. A log of 25 lines prints entries 15 to 24.
        for (size_t i = log.Count() > LogTailLines ? log.Count() - LogTailLines : 0; i < log.Count(); ++i) {
            std::cout << "  " << log.Entry(i) << "\n";
        }
        return 1;
    }
    // Taken now because the append timings at the end clear the log view.
    const size_t logLines = LogView().Entries().Count();
    const long long logFileBytes = FileBytes(saveFolder / (std::string(ProjectName) + "_log.txt"));

    PrintScaleJob(options, run, logLines);
    if (busy) {
        PrintBusyWriter(*busy);
    } else {
        PrintListFile(TimeListFile(options, saveFolder), options.ListRepeats);
    }
    PrintTicks(SummariseTicks(ticks.Ticks()), logFileBytes);
    PrintStall(run, ticks.Ticks());
    PrintMemory(peakBytes, baselineBytes, logFileBytes);
    // The separate timings are meant for an otherwise idle disk, so a busy run ends with the job's
    // own figures.
    if (busy) {
        return 0;
    }

    const double directSeconds = TimeDirectAppends(options.AppendLines);
    const double oneWorkerSeconds = TimeSynchronousAppends(1, options.SyncLines);
    const double workersSeconds = TimeSynchronousAppends(options.Threads, options.SyncLines);
    PrintAppends(options.AppendLines, directSeconds, options.SyncLines, oneWorkerSeconds,
                 options.Threads, workersSeconds);
    return 0;
}

// The program folder is filled and set before the forms are created, and requests are redirected
// before a job can send one. ParseOptions has accepted only two modes, so whatever is not "job" is
// "scale".
int RunBench(const TOptions& options) {
    const fs::path programFolder = fs::path(options.Work) / "program";
    PrepareProgramFolder(programFolder, options.Version);
    SetApplicationFolder(programFolder.string());
    InitHttpLayer();
    TIdHTTP::SetTestHostRedirect(options.Port);

    TApplicationForms forms;
    for (const TFormCreation& create : StartupFormCreations()) {
        create(forms);
    }
    Form1->show();
    return options.Mode == "job" ? RunJobMode(options) : RunScaleMode(options);
}

} // namespace

int main(int argc, char** argv) {
    const TOptions options = ParseOptions(argc, argv);
    // A platform already chosen in the environment is kept, which allows a run with a visible
    // window. The variable has to be set before QApplication is constructed, as the platform is
    // loaded there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // With a count of 1 Qt sees only the program name and does not interpret the benchmark's
    // flags. QApplication keeps a reference to this variable, so it has to outlive the application
    // object.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    try {
        return RunBench(options);
    } catch (const std::exception& e) {
        std::cerr << "job_bench: " << e.what() << "\n";
        return 1;
    }
}
