#include "JobTestSupport.h"

#include "Guard.h"
#include "ProjectFile.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::HttpReply;
using test_support::HttpRequest;

// Another process that tries the lock of a job the way a second copy of the
// program does, says whether it got it, and keeps it until released; it then
// ends without giving the lock up. Started() is false, with the reason in
// Failure(), when the process could not be started or did not answer.
class TOtherCopy {
public:
    explicit TOtherCopy(const std::string& projectPath)
    {
        const std::string lockPath = ProjectLockPath(projectPath);
        int report[2], release[2];
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
            Reason = "pipe: " + SystemErrorText(errno);
            return;
        }
        Pid = fork();
        if (Pid == 0)
            RunChild(lockPath, report, release);
        close(report[1]);
        close(release[0]);
        ReleaseFd = release[1];
        if (Pid < 0) {
            Reason = "fork: " + SystemErrorText(errno);
            close(report[0]);
            return;
        }
        char answer = 0;
        const ssize_t got = read(report[0], &answer, 1);
        close(report[0]);
        if (got != 1 || (answer != 'y' && answer != 'n'))
            Reason = "the other process did not answer";
        Locked = answer == 'y';
    }

    ~TOtherCopy() { End(); }
    TOtherCopy(const TOtherCopy&) = delete;
    TOtherCopy& operator=(const TOtherCopy&) = delete;

    bool Started() const { return Reason.empty(); }
    const std::string& Failure() const { return Reason; }
    bool GotLock() const { return Locked; }

    // Lets the process end; true when it ended by itself with status 0.
    bool End()
    {
        if (ReleaseFd >= 0) {
            close(ReleaseFd);
            ReleaseFd = -1;
        }
        if (Pid <= 0)
            return false;
        int status = 0;
        const bool ended = waitpid(Pid, &status, 0) == Pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        Pid = -1;
        return ended;
    }

private:
    [[noreturn]] static void RunChild(const std::string& lockPath, const int report[2], const int release[2])
    {
        close(report[0]);
        close(release[1]);
        char answer = 'e';
        try {
            static TFileLock lock;
            answer = lock.TryLock(lockPath) ? 'y' : 'n';
        } catch (...) {
        }
        const bool told = write(report[1], &answer, 1) == 1;
        char none = 0;
        while (read(release[0], &none, 1) > 0) {
        }
        _exit(told ? 0 : 1);
    }

    pid_t Pid = -1;
    int ReleaseFd = -1;
    bool Locked = false;
    std::string Reason;
};

// While another copy runs the job, a Download of it here is refused and
// writes nothing; once that copy has ended, whatever its way, the job runs.
TEST_F(JobTest, JobThatAnotherCopyRunsIsRefusedUntilThatCopyEnds)
{
    const std::string project = SaveFolder() + "Job.tsln";
    TOtherCopy other(project);
    ASSERT_TRUE(other.Started()) << other.Failure();
    ASSERT_TRUE(other.GotLock());
    const QStringList before =
        QDir(QString::fromStdString(SaveFolder())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    Enter({});
    Form->BitBtn1Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Another copy of the program is running the job " + project +
                                 ". Stop it there first, or enter another project name.");
    EXPECT_EQ(Caption(), "Download");
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_EQ(QDir(QString::fromStdString(SaveFolder())).entryList(QDir::AllEntries | QDir::Hidden |
                                                                    QDir::NoDotAndDotDot),
              before);
    EXPECT_EQ(Server.RequestCount(), 0u);

    ASSERT_TRUE(other.End());
    RunJob({});
    EXPECT_EQ(Server.RequestCount(), 4u);
}

// The lock is this process's from the start of a job to its end, and a
// start that is refused after the lock was taken gives it up.
TEST_F(JobTest, RunningJobHoldsItsLockAgainstOtherProcessesUntilItEnds)
{
    Server.SetScript([](const HttpRequest& request) {
        HttpReply reply = HttpReply::Tile(request);
        reply.Delay = std::chrono::milliseconds(300);
        return reply;
    });
    const std::string project = SaveFolder() + "Job.tsln";
    Enter({.Threads = "1"});
    Form->BitBtn1Click();
    ASSERT_EQ(Caption(), "Stop");
    {
        TOtherCopy other(project);
        ASSERT_TRUE(other.Started()) << other.Failure();
        EXPECT_FALSE(other.GotLock());
        EXPECT_TRUE(other.End());
    }
    WaitForFinished();
    {
        TOtherCopy other(project);
        ASSERT_TRUE(other.Started()) << other.Failure();
        EXPECT_TRUE(other.GotLock()) << "the completed job gave its lock up";
    }

    // Refused by a message, and by a failure.
    WriteFileAtomically(SaveFolder() + "Folder", "a file in the tile folder's place");
    WriteFileAtomically(SaveFolder() + "ReadOnly.tsln", "[AREA]\r\n");
    ASSERT_EQ(chmod((SaveFolder() + "ReadOnly.tsln").c_str(), 0444), 0);
    for (const std::string name : {"Folder", "ReadOnly"}) {
        Boxes.clear();
        Enter({.Project = name});
        RunGuarded([this] { Form->BitBtn1Click(); });
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Caption(), "Download") << Boxes[0].Text;
        TOtherCopy other(SaveFolder() + name + ".tsln");
        ASSERT_TRUE(other.Started()) << other.Failure();
        EXPECT_TRUE(other.GotLock()) << "the refused start gave its lock up: " << Boxes[0].Text;
    }
}

// A start removes what a killed tile write left in the tile folder, and
// nothing else: neither tiles nor files that only look like a left-over.
TEST_F(JobTest, StartRemovesOnlyTheWritersLeftoversFromTheTileFolder)
{
    const std::string tiles = SaveFolder() + "Job/";
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(tiles)));
    const std::vector<std::string> leftovers = {".0_0.jpg.4242-7.tmp", ".5_5.jpg.1-0.tmp"};
    const std::vector<std::string> kept = {"5_5.jpg",          ".5_5.jpg.tmp",          "5_5.jpg.4242-7.tmp",
                                           ".5_5.jpg.42a-7.tmp", ".notes.txt.4242-7.tmp", ".5_5.jpg.4242-7.tmp.old"};
    for (const std::string& name : leftovers)
        WriteFileAtomically(tiles + name, "half a tile");
    for (const std::string& name : kept)
        WriteFileAtomically(tiles + name, "the user's " + name);

    RunJob({});
    const QStringList entries =
        QDir(QString::fromStdString(tiles)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    std::vector<std::string> expected = kept;
    for (const char* tile : {"0_0.jpg", "0_1.jpg", "1_0.jpg", "1_1.jpg"})
        expected.emplace_back(tile);
    std::vector<std::string> names;
    for (const QString& entry : entries)
        names.push_back(entry.toStdString());
    EXPECT_THAT(names, testing::UnorderedElementsAreArray(expected));
    for (const std::string& name : kept)
        EXPECT_EQ(ReadWholeFile(tiles + name), "the user's " + name);
}

} // namespace
