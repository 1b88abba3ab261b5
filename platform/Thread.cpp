#include "Thread.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <deque>
#include <exception>
#include <system_error>

namespace {

// One pending synchronous call; it lives on the waiting worker's stack.
struct SyncCall {
    const std::function<void()>& Method;
    std::exception_ptr Error;
    bool Done = false;
    std::condition_variable Served;
};

// Every worker's calls go into one queue that the GUI thread drains.
std::mutex SyncMutex;
// Woken when a call is queued or a thread ends; a GUI-thread wait sleeps on it.
std::condition_variable SyncWake;
std::deque<SyncCall*> SyncQueue;
// True while a drain request is posted to the event loop and not yet served,
// so that a burst of calls costs one posted event.
bool DrainPosted = false;

bool InGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && app->thread() == QThread::currentThread();
}

// Runs the queued calls in order; the lock is held on entry and on return
// and released while a method runs, so that modal loops inside it can serve
// further calls.
void ServeQueue(std::unique_lock<std::mutex>& lock) {
    while (!SyncQueue.empty()) {
        SyncCall* call = SyncQueue.front();
        SyncQueue.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            call->Method();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        call->Error = error;
        call->Done = true;
        call->Served.notify_one();
    }
}

void DrainSyncQueue() {
    std::unique_lock lock(SyncMutex);
    DrainPosted = false;
    ServeQueue(lock);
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
            SyncWake.wait(lock, [this] { return !SyncQueue.empty() || FinishedFlag.load(); });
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
    SyncCall call{method, {}, false, {}};
    std::unique_lock lock(SyncMutex);
    SyncQueue.push_back(&call);
    const bool postDrain = !DrainPosted;
    DrainPosted = true;
    SyncWake.notify_all();
    if (postDrain) {
        lock.unlock();
        QMetaObject::invokeMethod(app, &DrainSyncQueue, Qt::QueuedConnection);
        lock.lock();
    }
    call.Served.wait(lock, [&call] { return call.Done; });
    if (call.Error) {
        std::rethrow_exception(call.Error);
    }
}
