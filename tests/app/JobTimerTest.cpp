#include "JobTestSupport.h"

namespace {

// The job's timer driven by hand: the real one is stopped after the start and
// each Tick() is one tick.
class JobTimer : public JobTest {
protected:
    void StartWithManualTicks(const TJobInputs& inputs)
    {
        Enter(inputs);
        Form->BitBtn1Click();
        ASSERT_EQ(Caption(), "Stop");
        Form->Timer1->stop();
    }

    // A test that failed half-way hands the job back to the real timer.
    void TearDown() override
    {
        if (Caption() == "Stop" && !Form->Timer1->isActive())
            Form->Timer1->start();
        JobTest::TearDown();
    }

    void Tick() { Form->Timer1Timer(); }

    void TickUntilFinished()
    {
        WaitFor([this] {
            if (!Finished())
                Tick();
            return Finished();
        });
    }

    std::string LogPath() const { return SaveFolder() + "Job_log.txt"; }

    // The stored progress of worker 1: the lines of T1X and T1Y.
    std::pair<std::string, std::string> StoredProgress() const
    {
        const std::vector<std::string> project = FileLines(SaveFolder() + "Job.tsln");
        return {project.at(17), project.at(18)};
    }

    std::pair<int, int> LastTile() const { return DownThreads[0]->LastFinished(); }
};

// One worker pausing a second after each tile keeps the job running across
// the ticks; its first tile is (4, 4). Each check allows the worker to have
// gone on meanwhile, so a slow machine passes too.
TEST_F(JobTimer, ProgressAndLogAreSavedOnEveryFourthTick)
{
    WriteConfig("[IniParas]\r\nSleepSeconds=1\r\n");
    StartWithManualTicks({.Left = "10", .Right = "170", .Top = "80", .Bottom = "10", .Zoom = "3", .Threads = "1"});
    EXPECT_FALSE(FileExists(LogPath())) << "the head is not saved at the start";
    ASSERT_NO_FATAL_FAILURE(WaitFor([this] { return LastTile().second > 0; }));

    const std::pair<std::string, std::string> empty{"T1X=", "T1Y="};
    for (int tick = 1; tick <= 3; ++tick) {
        Tick();
        EXPECT_FALSE(FileExists(LogPath())) << "tick " << tick;
        EXPECT_EQ(StoredProgress(), empty) << "tick " << tick;
    }
    const std::vector<std::string> logAtTick4 = LogLines();
    const int rowAtTick4 = LastTile().second;
    Tick();
    ASSERT_NO_FATAL_FAILURE(WaitFor([&] { return StoredProgress() != empty; }));
    const std::pair<std::string, std::string> first = StoredProgress();
    EXPECT_EQ(first.first, "T1X=4");
    EXPECT_GE(std::stoi(first.second.substr(4)), rowAtTick4);
    ASSERT_NO_FATAL_FAILURE(WaitFor([&] { return FileExists(LogPath()) && FileLines(LogPath()) == logAtTick4; }));

    const std::pair<int, int> firstTile{4, std::stoi(first.second.substr(4))};
    ASSERT_NO_FATAL_FAILURE(WaitFor([&] { return LastTile() != firstTile; }));
    for (int tick = 5; tick <= 7; ++tick) {
        Tick();
        EXPECT_EQ(StoredProgress(), first) << "tick " << tick;
    }
    Tick();
    ASSERT_NO_FATAL_FAILURE(WaitFor([&] { return StoredProgress() != first; }));

    Form->BitBtn1Click();
    TickUntilFinished();
}

TEST_F(JobTimer, FinishedIsShownOnlyAfterTheJobHasEnded)
{
    struct TAtBox {
        std::string Caption;
        bool TimerActive;
        bool WorkersHeld;
    };
    std::vector<TAtBox> atBox;
    SetMessageBoxRecorder([&](const TMessageBoxRecord& box) {
        Boxes.push_back(box);
        atBox.push_back({Caption(), Form->Timer1->isActive(),
                         std::any_of(DownThreads.begin(), DownThreads.end(), [](auto* w) { return w != nullptr; })});
    });
    StartWithManualTicks({.Left = "10", .Right = "10", .Top = "10", .Bottom = "10", .Threads = "1"});
    ASSERT_NO_FATAL_FAILURE(WaitFor([this] { return Form->ThreadsRunning == 0; }));
    TickUntilFinished();

    ASSERT_EQ(atBox.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Download finished!");
    EXPECT_EQ(atBox[0].Caption, "Download");
    EXPECT_FALSE(atBox[0].TimerActive);
    EXPECT_FALSE(atBox[0].WorkersHeld);
    ASSERT_NO_FATAL_FAILURE(WaitFor([this] {
        return FileExists(LogPath()) && FileLines(LogPath()).back().rfind("Log file has been saved", 0) == 0;
    }));
}

// A last tile in column 0 stores its row only: a 0 is never stored.
TEST_F(JobTest, ColumnZeroIsNeverStoredAsProgress)
{
    RunJob({.Left = "-170", .Right = "-170", .Top = "80", .Bottom = "10", .Threads = "1"});
    const std::vector<std::string> project = FileLines(SaveFolder() + "Job.tsln");
    EXPECT_EQ(project.at(17), "T1X=");
    EXPECT_EQ(project.at(18), "T1Y=1");
}

} // namespace
