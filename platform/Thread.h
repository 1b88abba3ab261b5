#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread object whose run body is the virtual Execute().
//
// Start: the base constructor creates the operating-system thread, which
// waits at a gate and does not run Execute() yet. The most derived class's
// constructor calls AfterConstruction() as its last step; that opens the gate
// unless the object was created suspended (then Start() opens it). So the run
// body never sees a half-built object. Declare such a derived class `final`.
// A constructor that throws before AfterConstruction() leaves a thread that
// is released without running Execute().
//
// End: the destructor asks the thread to stop and waits for its end; a
// derived class whose Execute() reads its own fields must call
// TerminateAndWait() first in its own destructor, before those fields go.
// A wait made in the GUI thread goes on serving every worker's Synchronize()
// calls, so a worker blocked in one cannot deadlock it.
//
// Synchronize() runs a method in the GUI thread (the thread of the
// QCoreApplication) between its event handlers and inside modal loops, and
// raises again in the calling thread whatever the method raised.
//
// Raises Exception "Thread creation error: %s" when no thread can be made.
class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread created suspended; no effect otherwise.
    void Start();
    // Sets the flag that Execute() polls through Terminated().
    void Terminate() { TerminatedFlag.store(true); }
    bool Terminated() const { return TerminatedFlag.load(); }
    // True once Execute() has returned.
    bool Finished() const { return FinishedFlag.load(); }
    // Waits for the end of the thread; in the GUI thread it serves the
    // workers' synchronous calls meanwhile. Returns at once after the end.
    void WaitFor();
    void TerminateAndWait();

protected:
    virtual void Execute() = 0;
    // The last step of the most derived constructor.
    void AfterConstruction();
    void Synchronize(const std::function<void()>& method);

private:
    void ThreadMain();
    void OpenGate(bool run);

    const bool CreateSuspended;
    std::atomic<bool> TerminatedFlag{false};
    std::atomic<bool> FinishedFlag{false};
    std::mutex GateMutex;
    std::condition_variable GateOpened;
    bool GateOpen = false;
    bool RunBody = false;
    std::thread Handle;
};
