#include "Thread.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// A worker spins this long for its call to be served before it sleeps: a
// GUI thread that is serving calls answers within a few microseconds, and
// behind seven other workers within some tens.
constexpr std::chrono::microseconds WorkerSpin{50};
// After serving a call the GUI thread keeps polling for the next one this
// long, so that a burst from several workers costs one event-loop pass.
constexpr std::chrono::microseconds DrainLinger{100};
// On a single core a spinning thread only delays the one it waits for.
const bool SpinningHelps = std::thread::hardware_concurrency() > 1;
// A drain gives the event loop back at least this often, so that timers
// and painting go on under a steady stream of calls.
constexpr std::chrono::milliseconds DrainSlice{5};

enum CallState : int { Pending, Sleeping, Served };

// One pending synchronous call; it lives on the waiting worker's stack.
struct SyncCall {
    explicit SyncCall(const std::function<void()>& method) : Method(method) {}

    const std::function<void()>& Method;
    SyncCall* Next = nullptr;
    std::exception_ptr Error;
    std::atomic<int> State{Pending};
    // Used only once the worker has stopped spinning and gone to sleep.
    std::mutex SleepMutex;
    std::condition_variable Woken;
};

// Every worker's calls go into one first-in first-out list that the GUI
// thread drains; its nodes are the calls themselves.
std::mutex SyncMutex;
// Woken when a call is queued or a thread ends; a GUI-thread wait sleeps on it.
std::condition_variable SyncWake;
SyncCall* QueueHead = nullptr;
SyncCall* QueueTail = nullptr;
// The length of the list, readable without the lock by a lingering drain.
std::atomic<int> QueuedCalls{0};
// True while a drain request is posted to the event loop and not yet begun.
bool DrainPosted = false;
// Started when a drain used up its slice with calls left: they wait for it,
// so that the timers that came due meanwhile run first (Qt serves posted
// events before timers that have just fired). GUI thread only.
QPointer<QTimer> ResumeTimer;
// True while a drain polls the list between two calls; false while it runs
// a method, so that a call queued meanwhile posts a request that a modal
// loop inside the method can serve.
bool DrainPolling = false;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

bool InGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->thread() == QThread::currentThread();
}

// Takes the oldest call off the list; the lock is held. Null when empty.
SyncCall* PopCall() {
    SyncCall* call = QueueHead;
    if (call != nullptr) {
        QueueHead = call->Next;
        if (QueueHead == nullptr) {
            QueueTail = nullptr;
        }
        QueuedCalls.store(QueuedCalls.load(std::memory_order_relaxed) - 1,
                          std::memory_order_relaxed);
    }
    return call;
}

// Queues a call; the lock is held. True when the caller must post a drain.
bool PushCall(SyncCall& call) {
    if (QueueTail == nullptr) {
        QueueHead = &call;
    } else {
        QueueTail->Next = &call;
    }
    QueueTail = &call;
    QueuedCalls.store(QueuedCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (DrainPosted || DrainPolling) {
        return false;
    }
    DrainPosted = true;
    return true;
}

// Hands the outcome to the worker. Once the worker can see it served, the
// call may be gone, so nothing touches it after that.
void Complete(SyncCall& call, std::exception_ptr error) {
    call.Error = std::move(error);
    int expected = Pending;
    if (call.State.compare_exchange_strong(expected, Served, std::memory_order_acq_rel)) {
        return;
    }
    std::lock_guard lock(call.SleepMutex);
    call.State.store(Served, std::memory_order_release);
    call.Woken.notify_one();
}

// Runs one call's method with the lock released, so that modal loops inside
// it can serve further calls; the lock is held on entry and on return.
void Serve(SyncCall& call, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr error;
    try {
        call.Method();
    } catch (...) {
        error = std::current_exception();
    }
    Complete(call, std::move(error));
    lock.lock();
}

// Runs the queued calls in order until the list is empty; the lock is held.
void ServeQueue(std::unique_lock<std::mutex>& lock) {
    while (SyncCall* call = PopCall()) {
        Serve(*call, lock);
    }
}

// Polls the list without the lock until a call comes or `until` passes.
bool AwaitCall(Clock::time_point until) {
    while (QueuedCalls.load(std::memory_order_relaxed) == 0) {
        if (!SpinningHelps || Clock::now() >= until) {
            return false;
        }
        CpuRelax();
    }
    return true;
}

void DrainSyncQueue();

// Lets the event loop run due timers and paint before the drain goes on.
void YieldToTimers() {
    if (ResumeTimer.isNull()) {
        ResumeTimer = new QTimer(QCoreApplication::instance());
        ResumeTimer->setSingleShot(true);
        ResumeTimer->setInterval(0);
        QObject::connect(ResumeTimer, &QTimer::timeout, ResumeTimer, &DrainSyncQueue);
    }
    ResumeTimer->start();
}

// Serves calls, lingering briefly after each one for the next, and gives
// the event loop back after a slice. Runs from a posted request or from
// ResumeTimer.
void DrainSyncQueue() {
    const Clock::time_point sliceEnd = Clock::now() + DrainSlice;
    std::unique_lock lock(SyncMutex);
    DrainPosted = false;
    if (!ResumeTimer.isNull() && ResumeTimer->isActive()) {
        return;
    }
    bool served = false;
    while (true) {
        if (SyncCall* call = PopCall()) {
            DrainPolling = false;
            Serve(*call, lock);
            DrainPolling = true;
            served = true;
            if (Clock::now() >= sliceEnd) {
                break;
            }
            continue;
        }
        // Linger only right after serving, never when the drain found nothing.
        if (!served) {
            break;
        }
        lock.unlock();
        const bool more = AwaitCall(std::min(Clock::now() + DrainLinger, sliceEnd));
        lock.lock();
        if (!more) {
            break;
        }
    }
    DrainPolling = false;
    if (QueueHead != nullptr) {
        YieldToTimers();
    }
}

void PostDrain() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &DrainSyncQueue, Qt::QueuedConnection);
}

// Sleeps until the GUI thread serves the call, unless it already has.
void SleepUntilServed(SyncCall& call) {
    int expected = Pending;
    if (!call.State.compare_exchange_strong(expected, Sleeping, std::memory_order_acq_rel)) {
        return;
    }
    std::unique_lock lock(call.SleepMutex);
    call.Woken.wait(lock, [&call] { return call.State.load(std::memory_order_acquire) == Served; });
}

// Waits in the worker for the GUI thread to serve its call: spins first,
// then sleeps until woken.
void AwaitServed(SyncCall& call) {
    const Clock::duration spin = SpinningHelps ? WorkerSpin : Clock::duration{};
    const Clock::time_point spinEnd = Clock::now() + spin;
    while (call.State.load(std::memory_order_acquire) != Served) {
        if (Clock::now() >= spinEnd) {
            SleepUntilServed(call);
            return;
        }
        CpuRelax();
    }
}

} // namespace

TThread::TThread(bool createSuspended) : CreateSuspended(createSuspended) {
    try {
        Handle = std::thread(&TThread::ThreadMain, this);
    } catch (const std::system_error& e) {
        throw Exception("Thread creation error: " + e.code().message());
    }
}

TThread::~TThread() {
    TerminateAndWait();
}

void TThread::AfterConstruction() {
    if (!CreateSuspended) {
        OpenGate(true);
    }
}

void TThread::Start() {
    OpenGate(true);
}

void TThread::OpenGate(bool run) {
    {
        std::lock_guard lock(GateMutex);
        if (GateOpen) {
            return;
        }
        GateOpen = true;
        RunBody = run;
    }
    GateOpened.notify_one();
}

void TThread::ThreadMain() {
    bool run = false;
    {
        std::unique_lock lock(GateMutex);
        GateOpened.wait(lock, [this] { return GateOpen; });
        run = RunBody;
    }
    if (run) {
        try {
            Execute();
        } catch (...) {
            // A failure escaping a run body ends only its own thread.
        }
    }
    {
        std::lock_guard lock(SyncMutex);
        FinishedFlag.store(true);
    }
    SyncWake.notify_all();
}

void TThread::WaitFor() {
    if (!Handle.joinable() || Handle.get_id() == std::this_thread::get_id()) {
        return;
    }
    if (InGuiThread()) {
        std::unique_lock lock(SyncMutex);
        while (!FinishedFlag.load()) {
            ServeQueue(lock);
            SyncWake.wait(lock, [this] { return QueueHead != nullptr || FinishedFlag.load(); });
        }
    }
    Handle.join();
}

void TThread::TerminateAndWait() {
    Terminate();
    // A thread that never started is released without running its body.
    OpenGate(false);
    WaitFor();
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (InGuiThread()) {
        method();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw Exception("Synchronize: there is no application to serve the call");
    }
    SyncCall call(method);
    bool postDrain = false;
    {
        std::lock_guard lock(SyncMutex);
        postDrain = PushCall(call);
    }
    SyncWake.notify_all();
    if (postDrain) {
        PostDrain();
    }
    AwaitServed(call);
    if (call.Error) {
        std::rethrow_exception(call.Error);
    }
}
