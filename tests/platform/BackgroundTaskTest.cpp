/*
 * Checks TBackgroundTask, which runs one work at a time in the background and then a closing
 * function, its done, in the GUI thread. A TGate holds the work at a known point, so the tests can
 * look at the task while it is surely busy. The GUI thread, played by the test's thread, lets the
 * done run by processing events, by Wait, or by WaitBlocking. Further tests cover exceptions from
 * the work or its done, and a task destroyed while busy.
 */
#include "BackgroundTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared by the gate and the event loop below, so a test that goes wrong ends with a failure after
// 10 s and does not hang.
constexpr auto GiveUpAfter = 10s;

// A work that holds on until released, from any thread.
class TGate {
public:
    void Release() { Open.store(true); }
    // True when released, false when the wait gave up.
    bool AwaitRelease() const
    {
        const Clock::time_point end = Clock::now() + GiveUpAfter;
        while (!Open.load()) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    std::atomic<bool> Open{false};
};

void ServeEventsWhile(const std::function<bool()>& condition)
{
    const Clock::time_point end = Clock::now() + GiveUpAfter;
    while (condition()) {
        // ASSERT_LT leaves only this function, not the calling test, which goes on with its own
        // checks.
        ASSERT_LT(Clock::now(), end) << "the background work never finished";
        // Limited to 10 ms a round, so that the condition and the deadline are looked at again
        // even when events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

TEST(BackgroundTask, WorkOfferedWhileOneRunsIsLeftOutAndDoneRunsInTheGuiThreadAfterTheWork)
{
    TBackgroundTask task;
    TGate gate;
    std::vector<std::string> events;
    std::thread::id doneThread;
    std::atomic<bool> workEnded{false};
    bool leftOutRan = false;
    ASSERT_TRUE(task.TryStart(
        [&] {
            // The work cannot pass this point before the release below, so the checks of Running
            // and of the refused second start do not depend on timing.
            EXPECT_TRUE(gate.AwaitRelease());
            workEnded.store(true);
        },
        [&] {
            EXPECT_TRUE(workEnded.load());
            doneThread = std::this_thread::get_id();
            events.push_back("first done");
        }));
    EXPECT_TRUE(task.Running());
    EXPECT_FALSE(task.TryStart([&] { leftOutRan = true; }, [&] { events.push_back("left out"); }));
    gate.Release();
    ServeEventsWhile([&] { return task.Running(); });
    EXPECT_EQ(events, std::vector<std::string>{"first done"});
    EXPECT_EQ(doneThread, std::this_thread::get_id());

    // A finished task takes new work again. This time Wait has to run the done as well, where the
    // events were processed by hand before.
    ASSERT_TRUE(task.TryStart([] {}, [&] { events.push_back("next done"); }));
    task.Wait();
    EXPECT_FALSE(leftOutRan) << "a refused work is dropped, not queued";
    EXPECT_EQ(events, (std::vector<std::string>{"first done", "next done"}));
}

TEST(BackgroundTask, WaitReturnsAfterTheWorkAndItsDoneWhileTimersGoOn)
{
    TBackgroundTask task;
    TGate gate;
    std::vector<std::string> events;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The third tick opens the gate. If Wait kept timers from running, the work would give up
        // after 10 s and its own expectation would fail.
        if (++ticks == 3)
            gate.Release();
    });
    ticker.start();
    ASSERT_TRUE(task.TryStart([&] { EXPECT_TRUE(gate.AwaitRelease()) << "no timer ran during the wait"; },
                              [&] { events.push_back("done"); }));
    task.Wait();
    events.push_back("after the wait");
    EXPECT_EQ(events, (std::vector<std::string>{"done", "after the wait"}));
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(task.Running());
    // With nothing running, Wait has to return and not wait for a work that will never come.
    task.Wait();
}

TEST(BackgroundTask, WaitBlockingServesTheClosingCallWithoutAnEventLoop)
{
    TBackgroundTask task;
    TGate gate;
    bool done = false;
    ASSERT_TRUE(task.TryStart([&] { EXPECT_TRUE(gate.AwaitRelease()); }, [&] { done = true; }));
    // The release comes from a thread of its own, because the test's thread is blocked in
    // WaitBlocking and processes no events.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        gate.Release();
    });
    task.WaitBlocking();
    releaser.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(task.Running());
}

TEST(BackgroundTask, AFailureThatEscapesIsRaisedAgainInTheGuiThread)
{
    TBackgroundTask task;
    bool done = false;
    // The exception leaves the work in the background thread and is expected out of Wait in this
    // one.
    ASSERT_TRUE(task.TryStart([] { throw std::runtime_error("disk gone"); }, [&] { done = true; }));
    try {
        task.Wait();
        ADD_FAILURE() << "the work's failure was not raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk gone");
    }
    EXPECT_FALSE(done) << "a work that failed has no outcome to hand over";

    // Now the done throws. It runs from the event loop, where no caller could catch it, so the
    // failure is kept and raised by the next TryStart, which does not start its work. The call
    // after that starts normally.
    ASSERT_TRUE(task.TryStart([] {}, [] { throw std::runtime_error("report failed"); }));
    ServeEventsWhile([&] { return task.Running(); });
    EXPECT_THROW(task.TryStart([] {}), std::runtime_error);
    EXPECT_TRUE(task.TryStart([] {})) << "raised once, then the task goes on";
    task.Wait();
}

TEST(BackgroundTask, DestroyedWhileWorkRunsWaitsForItWithoutItsDone)
{
    TGate gate;
    std::atomic<bool> workEnded{false};
    bool done = false;
    // Declared outside the block, because it has to open the gate while the task's destructor is
    // already waiting, and is joined afterwards.
    std::thread releaser;
    {
        TBackgroundTask task;
        ASSERT_TRUE(task.TryStart(
            [&] {
                EXPECT_TRUE(gate.AwaitRelease());
                workEnded.store(true);
            },
            [&] { done = true; }));
        releaser = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.Release();
        });
    }
    releaser.join();
    EXPECT_TRUE(workEnded.load());
    EXPECT_FALSE(done);
}

} // namespace
