#include "Thread.h"

#include "Exception.h"
#include "RecordingHost.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread whose run body is given by the test.
class ProbeThread final : public TThread {
public:
    ProbeThread(bool createSuspended, std::function<void(ProbeThread&)> body)
        : TThread(createSuspended), Body(std::move(body)) {
        AfterConstruction();
    }
    ~ProbeThread() override { TerminateAndWait(); }

    using TThread::Synchronize;

protected:
    void Execute() override { Body(*this); }

private:
    std::function<void(ProbeThread&)> Body;
};

TEST(ThreadTest, BodyStartsOnlyAfterTheDerivedConstructorAndInItsOwnThread) {
    // The body is a field of the derived class: an early start would find it empty.
    std::atomic<std::thread::id> runner;
    ProbeThread thread(false, [&](ProbeThread&) { runner = std::this_thread::get_id(); });
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_NE(runner.load(), std::this_thread::get_id());
}

TEST(ThreadTest, SuspendedThreadRunsOnStartAndSeesAStopMadeBeforeIt) {
    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};
    ProbeThread thread(true, [&](ProbeThread& self) {
        ++runs;
        sawStop = self.Terminated();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    thread.Terminate();
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(sawStop.load());
}

TEST(ThreadTest, DeletingANeverStartedThreadDoesNotRunItsBody) {
    std::atomic<int> runs{0};
    {
        ProbeThread thread(true, [&](ProbeThread&) { ++runs; });
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadTest, SynchronizeRunsInTheGuiThreadAndRaisesAgainInTheWorker) {
    std::thread::id servedIn;
    std::string raised;
    ProbeThread thread(false, [&](ProbeThread& self) {
        try {
            self.Synchronize([&] {
                servedIn = std::this_thread::get_id();
                throw Exception("from the GUI thread");
            });
        } catch (const Exception& e) {
            raised = e.Message;
        }
    });
    ASSERT_TRUE(test_support::ProcessEventsUntil([&] { return thread.Finished(); }));
    EXPECT_EQ(servedIn, std::this_thread::get_id());
    EXPECT_EQ(raised, "from the GUI thread");
}

TEST(ThreadTest, DeletingAWorkerBlockedInSynchronizeServesItsCall) {
    bool served = false;
    {
        ProbeThread thread(false, [&](ProbeThread& self) {
            self.Synchronize([&] { served = true; });
            while (!self.Terminated()) {
                std::this_thread::sleep_for(1ms);
            }
        });
        // No event loop runs here: only the destructor's wait can serve the call.
    }
    EXPECT_TRUE(served);
}

TEST(ThreadTest, WaitingForOneWorkerServesTheCallsOfAnother) {
    std::atomic<bool> otherServed{false};
    ProbeThread other(false,
                      [&](ProbeThread& self) { self.Synchronize([&] { otherServed = true; }); });
    ProbeThread waited(false, [&](ProbeThread&) {
        while (!otherServed.load()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    waited.WaitFor();
    EXPECT_TRUE(otherServed.load());
}

} // namespace
