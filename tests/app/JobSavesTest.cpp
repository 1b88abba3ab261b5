/*
 * Checks the order and the failure handling of the two save operations, using real files in a
 * temporary folder. Each save gets its paths, progress keys and log lines up front, and Run takes
 * the flush as a callback; the tests pass one that notes the state of the files before it really
 * flushes. From that note they can tell what was written before the flush and what after it.
 * Failures are read from the save object once Run has returned.
 */
#include "JobSaves.h"

#include "FileIO.h"
#include "ProjectFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// The progress keys exist but are empty, so a value seen later can only come from a save.
const char* const ProjectText = "[THREADS]\r\nThreadCount=2\r\nT1X=\r\nT1Y=\r\nT2X=\r\nT2Y=\r\n";

class JobSavesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        WriteFileAtomically(ProjectPath(), ProjectText);
        Log.Append("Log begin...");
        Log.Append("Thread1:seq=1, file=3-4.jpg  ->ok!");
    }

    std::string Folder() const { return Dir.path().toStdString() + "/"; }
    std::string ProjectPath() const { return Folder() + "Job.tsln"; }
    std::string LogPath() const { return Folder() + "Job_log.txt"; }
    // The default "-" tells a missing key from one that is present and empty.
    AnsiString Stored(const char* key) const { return TIniFile(ProjectPath()).ReadString(ThreadsSection, key, "-"); }
    bool LogSaved() const { return QFile::exists(QString::fromStdString(LogPath())); }

    // Flushes for real, noting what the files held at that moment.
    TFlush Recorder()
    {
        // The note is taken before the real flush and records whether the log exists and what T1X
        // holds. The lambda captures this, so it must not outlive the fixture.
        return [this](const std::string& folder) {
            Steps.push_back("flush " + folder + (LogSaved() ? " after the log" : " before the log") +
                            ", T1X=" + Stored("T1X"));
            return FlushFileSystemOf(folder);
        };
    }

    QTemporaryDir Dir;
    TLogLines Log;
    std::vector<std::string> Steps;
};

TEST_F(JobSavesTest, PeriodicSaveFlushesBeforeTheProgressAndSavesTheLogAsItStoodWhenTaken)
{
    TPeriodicSave save{Folder(), ProjectPath(), LogPath(), {{"T1X", "3"}, {"T1Y", "4"}}, Log.Snapshot(), {}, {}};
    // The snapshot was taken one line earlier, so this third line must not reach the saved file,
    // which is expected to hold two.
    Log.Append("appended after the save was taken");
    save.Run(Recorder());

    // One entry means one flush; the empty T1X shows that progress was still unwritten then, and
    // "before the log" that the log was too. Progress thus never reaches the project file ahead of
    // the flush.
    EXPECT_EQ(Steps, std::vector<std::string>{"flush " + Folder() + " before the log, T1X="});
    EXPECT_EQ(Stored("T1X"), "3");
    EXPECT_EQ(Stored("T1Y"), "4");
    EXPECT_EQ(ReadWholeFile(LogPath()), "Log begin...\r\nThread1:seq=1, file=3-4.jpg  ->ok!\r\n");
    EXPECT_FALSE(save.ProgressFailure);
    EXPECT_FALSE(save.LogFailure);
}

TEST_F(JobSavesTest, CompletionSavesTheLogThenFlushesThenEachWorkersProgress)
{
    // One key list per worker: the first has both coordinates, the second none, the third only
    // T2X.
    TCompletionSave save{Folder(), ProjectPath(), LogPath(), Log.Snapshot(),
                         {{{"T1X", "3"}, {"T1Y", "4"}}, {}, {{"T2X", "5"}}}, {}, {}};
    save.Run(Recorder());

    // Here the log is already on disk at the flush, while T1X is still empty; the progress
    // follows.
    EXPECT_EQ(Steps, std::vector<std::string>{"flush " + Folder() + " after the log, T1X="});
    EXPECT_EQ(Stored("T1X"), "3");
    EXPECT_EQ(Stored("T2X"), "5");
    EXPECT_EQ(Stored("T2Y"), "") << "a worker without progress changes nothing";
    EXPECT_EQ(save.ProgressFailures.size(), 3u) << "one outcome per worker, in order";
}

TEST_F(JobSavesTest, EachFileFailsOnItsOwnWithItsMessage)
{
    // A folder in the place of each file makes its save fail.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(ProjectPath())));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(ProjectPath())));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(LogPath())));
    const std::string projectFailure = "Unable to write to " + ProjectPath();
    const std::string logFailure = "Cannot create file " + LogPath();
    // Tests that a failure is set before reading it, and compares only the start of the message,
    // leaving whatever follows the path open.
    const auto failedWith = [](const TSaveFailure& failure, const std::string& head) {
        return failure && failure->starts_with(head);
    };
    TPeriodicSave periodic{Folder(), ProjectPath(), LogPath(), {{"T1X", "3"}}, Log.Snapshot(), {}, {}};
    periodic.Run(Recorder());
    EXPECT_TRUE(failedWith(periodic.ProgressFailure, projectFailure));
    EXPECT_TRUE(failedWith(periodic.LogFailure, logFailure));

    // The second worker has no keys, so its outcome must stay empty although the project path
    // cannot be written.
    TCompletionSave completion{Folder(), ProjectPath(), LogPath(), Log.Snapshot(), {{{"T1X", "3"}}, {}}, {}, {}};
    completion.Run(Recorder());
    EXPECT_TRUE(failedWith(completion.LogFailure, logFailure));
    ASSERT_EQ(completion.ProgressFailures.size(), 2u);
    EXPECT_TRUE(failedWith(completion.ProgressFailures[0], projectFailure));
    EXPECT_FALSE(completion.ProgressFailures[1]) << "no keys, no write, no failure";
    // One flush from each of the two runs. Only the count is compared: the folder at the log path
    // also counts as existing, so the notes would say "after the log" both times.
    EXPECT_EQ(Steps.size(), 2u) << "the flush runs whatever failed";
}

} // namespace
