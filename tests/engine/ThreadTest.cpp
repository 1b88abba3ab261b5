/*
 * Checks how TThread starts, stops and hands calls to the GUI thread, whose part is played by the
 * thread that runs the tests. The workers are ProbeThread objects that carry their body as a
 * function and call back through Synchronize. Such a call blocks the worker until the test's
 * thread serves it, either by processing events or while it waits in WaitFor or in a thread's
 * destructor. Flags that one thread polls while another sets them are atomic; results that a
 * worker leaves behind are read once it has finished.
 */
#include "Thread.h"

#include "Exception.h"
#include "RecordingHost.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread whose run body is given by the test.
class ProbeThread final : public TThread {
public:
    ProbeThread(bool createSuspended, std::function<void(ProbeThread&)> body)
        : TThread(createSuspended), Body(std::move(body)) {
        // Has to stay the last step, since from here on the body may already run in its own
        // thread. The class is final, so no further derived part is still to be built.
        AfterConstruction();
    }
    // The wait belongs in this destructor and not in the base's: by then Body would be destroyed
    // and Execute no longer this class's, while the thread could still be running in it.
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
    // Gives a thread that wrongly started at once the time to show itself in the counter.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    // A stop before the start does not cancel the run: the body still runs once and finds
    // Terminated already true, so it can leave by itself.
    thread.Terminate();
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(sawStop.load());
}

// The destructor asks for a stop and waits, which must not start the suspended thread just to have
// something to wait for.
TEST(ThreadTest, DeletingANeverStartedThreadDoesNotRunItsBody) {
    std::atomic<int> runs{0};
    {
        ProbeThread thread(true, [&](ProbeThread&) { ++runs; });
    }
    EXPECT_EQ(runs.load(), 0);
}

// The exception crosses threads twice over: it is thrown while the GUI thread serves the call,
// carried back, and raised again out of Synchronize, where the worker catches it as if it had made
// the call itself.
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
            // The worker first needs its call served and then a stop request to leave this loop.
            // The destructor has to provide both, or the test would hang.
            while (!self.Terminated()) {
                std::this_thread::sleep_for(1ms);
            }
        });
        // No event loop runs here: only the destructor's wait can serve the call.
    }
    EXPECT_TRUE(served);
}

// The awaited worker ends only after the other one's call was served. A WaitFor that served just
// the thread it waits for would leave both workers and the test waiting for each other.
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

TEST(ThreadTest, EveryCallOfManyWorkersRunsInTheGuiThreadAndEachFailureReachesItsCaller) {
    constexpr int Workers = 8;
    constexpr int CallsEach = 500;
    constexpr int FailEvery = 7;
    // Now and then a slow method sends the waiting workers past their spin to sleep.
    constexpr int SlowEvery = 50;
    const std::thread::id gui = std::this_thread::get_id();
    // Plain integers, because they change only inside synchronized calls. If the calls all run in
    // one thread, none of the increments is lost, and the total of 8 * 500 = 4000 is exact.
    int served = 0;
    int servedElsewhere = 0;
    std::vector<int> caught(Workers, 0);
    std::vector<int> wrongMessage(Workers, 0);
    std::vector<std::unique_ptr<ProbeThread>> threads;
    for (int w = 0; w < Workers; ++w) {
        // The worker's number is captured by value, since the loop goes on counting while the
        // thread runs.
        threads.push_back(std::make_unique<ProbeThread>(false, [&, w](ProbeThread& self) {
            for (int i = 0; i < CallsEach; ++i) {
                try {
                    self.Synchronize([&, w, i] {
                        ++served;
                        servedElsewhere += std::this_thread::get_id() != gui ? 1 : 0;
                        if (i % SlowEvery == 0) {
                            std::this_thread::sleep_for(200us);
                        }
                        // The failure comes after the counting, so a call that throws is still
                        // counted as served. The text names the worker, which reveals an exception
                        // delivered to the wrong caller.
                        if (i % FailEvery == 0) {
                            throw Exception("worker " + std::to_string(w));
                        }
                    });
                } catch (const Exception& e) {
                    // Each worker writes only the element with its own number, so the vectors need
                    // no lock.
                    ++caught[w];
                    wrongMessage[w] += e.Message != "worker " + std::to_string(w) ? 1 : 0;
                }
            }
        }));
    }
    ASSERT_TRUE(test_support::ProcessEventsUntil([&] {
        return std::all_of(threads.begin(), threads.end(),
                           [](const auto& t) { return t->Finished(); });
    }));
    EXPECT_EQ(served, Workers * CallsEach);
    EXPECT_EQ(servedElsewhere, 0);
    // Rounds up, because call 0 fails as well: the failing calls are 0, 7, ... 497, and (500 + 6)
    // / 7 gives 72.
    const int failing = (CallsEach + FailEvery - 1) / FailEvery;
    EXPECT_EQ(caught, std::vector<int>(Workers, failing));
    EXPECT_EQ(wrongMessage, std::vector<int>(Workers, 0));
}

// Eight workers keep the queue of calls filled while a timer in the GUI thread tries to tick. Only
// that timer sets the stop flag, so the workers end early only if the event loop still gets its
// turn.
TEST(ThreadTest, TimersAndPostedEventsGoOnWhileWorkersCallWithoutPause) {
    constexpr int Workers = 8;
    constexpr int TicksWanted = 5;
    constexpr int PostedWanted = 3;
    // Slow enough that the other workers' calls are always queued.
    constexpr auto MethodTime = 20us;
    // Only a starved event loop lets the workers run into this.
    constexpr auto GiveUpAfter = 5s;
    std::atomic<bool> stop{false};
    std::atomic<bool> gaveUp{false};
    std::vector<std::unique_ptr<ProbeThread>> threads;
    for (int w = 0; w < Workers; ++w) {
        threads.push_back(std::make_unique<ProbeThread>(false, [&](ProbeThread& self) {
            const auto deadline = std::chrono::steady_clock::now() + GiveUpAfter;
            while (!stop.load()) {
                self.Synchronize([&] {
                    const auto end = std::chrono::steady_clock::now() + MethodTime;
                    while (std::chrono::steady_clock::now() < end) {
                    }
                });
                // Looked at after each call, so a worker leaves even when the timer never gets to
                // run, and the test fails through gaveUp instead of hanging.
                if (std::chrono::steady_clock::now() > deadline) {
                    gaveUp = true;
                    return;
                }
            }
        }));
    }
    int ticks = 0;
    int posted = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        ++ticks;
        // Queued, so the function does not run within the tick but has to come back through the
        // event loop. This tests posted events separately from timers.
        QMetaObject::invokeMethod(
            &ticker, [&] { ++posted; }, Qt::QueuedConnection);
        // Needs both counts: with ticks alone the workers could stop before it is known that
        // posted events get through.
        if (ticks >= TicksWanted && posted >= PostedWanted) {
            stop = true;
        }
    });
    ticker.start(10ms);
    ASSERT_TRUE(test_support::ProcessEventsUntil([&] {
        return std::all_of(threads.begin(), threads.end(),
                           [](const auto& t) { return t->Finished(); });
    }));
    EXPECT_FALSE(gaveUp.load());
    EXPECT_GE(ticks, TicksWanted);
    EXPECT_GE(posted, PostedWanted);
}

// The first worker's call opens a nested event loop and stays in it until the second worker's call
// has been served, or the time is up. Calls must therefore be served while another is still in
// progress.
TEST(ThreadTest, AModalLoopInsideACallServesTheCallsOfOtherWorkers) {
    constexpr auto GiveUpAfter = 10s;
    std::atomic<bool> inModal{false};
    // Needs no atomic: it is set by a synchronized call and read by the timer, both in the GUI
    // thread.
    bool otherServed = false;
    bool servedInsideModal = false;
    ProbeThread modal(false, [&](ProbeThread& self) {
        self.Synchronize([&] {
            inModal = true;
            QEventLoop loop;
            QTimer poll;
            const auto deadline = std::chrono::steady_clock::now() + GiveUpAfter;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (otherServed || std::chrono::steady_clock::now() > deadline) {
                    loop.quit();
                }
            });
            poll.start(1ms);
            loop.exec();
            // Noted right after the nested loop ends. A call served only later, by the outer loop,
            // would leave this false.
            servedInsideModal = otherServed;
        });
    });
    ProbeThread other(false, [&](ProbeThread& self) {
        // Waits until the first call is under way, so that this worker's own call cannot be served
        // before it.
        while (!inModal.load()) {
            std::this_thread::sleep_for(1ms);
        }
        self.Synchronize([&] { otherServed = true; });
    });
    ASSERT_TRUE(
        test_support::ProcessEventsUntil([&] { return modal.Finished() && other.Finished(); }));
    EXPECT_TRUE(servedInsideModal);
}

} // namespace
