#pragma once

#include <exception>
#include <functional>
#include <memory>

class QEventLoop;

// One piece of work at a time off the GUI thread, for file work that must
// not hold up the window. Owned and driven by the GUI thread: the work runs
// on a thread of its own, then its `done` runs in the GUI thread (between
// event handlers, as a synchronous call of that thread), and only then may
// the next work start. A failure that escapes the work or its `done` is
// raised again, in the GUI thread, by the next TryStart(), Wait() or
// WaitBlocking().
class TBackgroundTask {
public:
    TBackgroundTask();
    // Waits for a running work as WaitBlocking() does, raising nothing.
    ~TBackgroundTask();
    TBackgroundTask(const TBackgroundTask&) = delete;
    TBackgroundTask& operator=(const TBackgroundTask&) = delete;

    // Starts `work` unless the previous work or its `done` has not finished;
    // false then, and nothing starts (the work is left out, not queued).
    // Where no thread can be made, runs the work and its `done` at once in
    // the calling thread.
    bool TryStart(std::function<void()> work, std::function<void()> done = {});
    // True from TryStart() until the work's `done` has run.
    bool Running() const { return Busy; }
    // Returns once a running work and its `done` have finished. Waits in a
    // local event loop that leaves out user input: the window paints and
    // timers run meanwhile; input is handled after the return.
    void Wait();
    // As Wait(), but blocks without an event loop, serving only the other
    // threads' synchronous calls; for the end of the process.
    void WaitBlocking();

private:
    class TTaskThread;
    void Finish(std::exception_ptr escaped);
    void RunHere(const std::function<void()>& work);
    void EndThread();
    void RaiseEscaped();

    std::unique_ptr<TTaskThread> Thread;
    std::function<void()> Done;
    bool Busy = false;
    QEventLoop* WaitLoop = nullptr;
    std::exception_ptr Escaped;
};
