#include "BackgroundTask.h"

#include "Exception.h"
#include "Thread.h"

#include <QEventLoop>

#include <utility>

class TBackgroundTask::TTaskThread final : public TThread {
public:
    TTaskThread(TBackgroundTask& owner, std::function<void()> work)
        : TThread(false), Owner(owner), Work(std::move(work)) {
        AfterConstruction();
    }
    ~TTaskThread() override { TerminateAndWait(); }

protected:
    void Execute() override {
        std::exception_ptr escaped;
        try {
            Work();
        } catch (...) {
            escaped = std::current_exception();
        }
        Synchronize([this, &escaped] { Owner.Finish(escaped); });
    }

private:
    TBackgroundTask& Owner;
    const std::function<void()> Work;
};

TBackgroundTask::TBackgroundTask() = default;

TBackgroundTask::~TBackgroundTask() {
    // The owner is going away: its handler must not run any more.
    Done = {};
    EndThread();
}

bool TBackgroundTask::TryStart(std::function<void()> work, std::function<void()> done) {
    RaiseEscaped();
    if (Busy) {
        return false;
    }
    EndThread();
    Done = std::move(done);
    Busy = true;
    try {
        Thread = std::make_unique<TTaskThread>(*this, work);
    } catch (const Exception&) {
        // No thread to be had: the work runs here, late rather than never.
        RunHere(work);
    }
    return true;
}

void TBackgroundTask::RunHere(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        Finish(std::current_exception());
        RaiseEscaped();
    }
    Finish(nullptr);
    RaiseEscaped();
}

// In the GUI thread, once the work has ended.
void TBackgroundTask::Finish(std::exception_ptr escaped) {
    Escaped = std::move(escaped);
    if (!Escaped && Done) {
        try {
            Done();
        } catch (...) {
            Escaped = std::current_exception();
        }
    }
    Done = {};
    Busy = false;
    if (WaitLoop != nullptr) {
        WaitLoop->quit();
    }
}

void TBackgroundTask::Wait() {
    if (Busy) {
        QEventLoop loop;
        WaitLoop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        WaitLoop = nullptr;
    }
    EndThread();
    RaiseEscaped();
}

void TBackgroundTask::WaitBlocking() {
    EndThread();
    RaiseEscaped();
}

// Joins the thread; in the GUI thread the wait serves its closing call.
void TBackgroundTask::EndThread() {
    Thread.reset();
}

void TBackgroundTask::RaiseEscaped() {
    if (Escaped) {
        std::rethrow_exception(std::exchange(Escaped, nullptr));
    }
}
