/*
 * Keeps what a worker reports as counters and a list of lines, and lets a test serve the event
 * loop until a condition on them holds.
 */
#include "RecordingHost.h"

#include <QEventLoop>
#include <QTimer>

namespace test_support {

void RecordingHost::AppendLogLine(const AnsiString& line) {
    if (OnAppendLogLine) {
        OnAppendLogLine(line);
    }
    Lines.push_back(line);
}

void RecordingHost::DecrementThreadsRunning() {
    --ThreadsRunning;
    ++ThreadDoneCalls;
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds CheckInterval{5};
    if (done()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The deadline is looked at only on a timer tick, so a wait may overrun it by about one
        // interval.
        if (done() || std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    check.start(CheckInterval);
    loop.exec();
    return done();
}

} // namespace test_support
