/*
 * Exercises the platform's file functions on real file systems: whole-file reads, atomic writes,
 * copies that keep an existing target, the clean-up of left-over temporary files, and locks. The
 * cases work in a TempFolder or SmallDisk of their own, then read the content back or list the
 * folder with its hidden entries, so a stray temporary file fails a test just as wrong bytes do.
 * Failures are compared by their whole message, with path and system reason. The umask belongs to
 * the whole process, so the tests that change it put it back right after the call under test.
 */
#include "FileIO.h"
#include "SmallDisk.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile)
{
    // One name goes through its whole life here: created, replaced by shorter content, then
    // replaced by nothing.
    const TempFolder folder;
    const std::string path = folder.Path("tile.jpg");
    // The length is given because the text holds a zero byte: 5 + 1 + 5 = 11. Built from the bare
    // literal, the string would end after "first", and a write that stops at a zero byte would go
    // unnoticed.
    WriteFileAtomically(path, std::string("first\0bytes", 11));
    EXPECT_EQ(ReadWholeFile(path), std::string("first\0bytes", 11));
    WriteFileAtomically(path, "second");
    EXPECT_EQ(ReadWholeFile(path), "second");
    // Empty content is a valid write: the file must stay, with no bytes, and not keep "second".
    WriteFileAtomically(path, "");
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_THAT(folder.Entries(), ElementsAre("tile.jpg"));
}

TEST(WriteFileAtomically, GivesANewFileTheUsualMode)
{
    const TempFolder folder;
    // A new file's usual mode is 0666 less the mask, here 0666 & ~022 = 0644. Fixing the mask
    // makes the result independent of the shell that started the tests.
    const mode_t mask = umask(022);
    WriteFileAtomically(folder.Path("a.txt"), "x");
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(folder.Path("a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(WriteFileAtomically, FailsInAMissingFolder)
{
    const TempFolder folder;
    const std::string path = folder.Path("missing/a.txt");
    // The message must name the path the caller asked for, not that of a temporary file.
    ExpectMessage([&] { WriteFileAtomically(path, "x"); }, "Cannot create file " + path + ": No such file or directory");
}

// A folder in the target's place cannot be replaced by a file. At whatever step the writer
// notices, it must clear away what it has made, which the listing at the end shows.
TEST(WriteFileAtomically, FailureOverAFolderKeepsItAndLeavesNoTemporaryFile)
{
    const TempFolder folder;
    ASSERT_TRUE(CreateDir(folder.Path("target")));
    const std::string path = folder.Path("target");
    ExpectMessage([&] { WriteFileAtomically(path, "x"); }, "Cannot create file " + path + ": Is a directory");
    EXPECT_TRUE(DirectoryExists(path));
    EXPECT_THAT(folder.Entries(), ElementsAre("target"));
}

// Eight threads write 50 names each into one folder, every name twice: the first write creates it,
// the second replaces it. Two writers that shared a temporary name would show up as an exception,
// a missing file or an extra entry among the 400 expected.
TEST(WriteFileAtomically, ThreadsCreatingAndReplacingInOneFolderEachGetTheirFile)
{
    constexpr int Threads = 8;
    constexpr int FilesPerThread = 50;
    const TempFolder folder;
    std::vector<std::thread> writers;
    std::vector<std::string> expected;
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < FilesPerThread; ++i)
            expected.push_back(std::to_string(t) + "_" + std::to_string(i) + ".jpg");
        // The thread number is captured by value because the loop goes on changing it; the folder
        // may be captured by reference because it outlives the threads, which are joined below.
        writers.emplace_back([&folder, t] {
            for (int i = 0; i < FilesPerThread; ++i) {
                const std::string name = std::to_string(t) + "_" + std::to_string(i) + ".jpg";
                WriteFileAtomically(folder.Path(name), "first", TDurability::Deferred);
                WriteFileAtomically(folder.Path(name), name, TDurability::Deferred);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray(expected));
    // The last file of the last thread stands for the others: it must hold its own name, the
    // content of the second write, not "first".
    EXPECT_EQ(ReadWholeFile(folder.Path("7_49.jpg")), "7_49.jpg");
}

// The target is written by someone else while the writer is open: a commit
// replaces it, a no-replace commit keeps it; either leaves no temporary file.
TEST(TAtomicFileWriter, TargetAppearingBeforeTheCommit)
{
    // Durability must not change what a commit does to names, so both kinds run through the same
    // steps.
    for (const TDurability durability : {TDurability::Flushed, TDurability::Deferred}) {
        const TempFolder folder;
        const std::string path = folder.Path("1_2.jpg");
        {
            // The inner block destroys the writer before the folder is looked at, so the checks
            // also cover what its destructor does after a commit.
            TAtomicFileWriter writer(path, durability);
            writer.Write("fetched ");
            writer.Write("tile");
            // This lands between the writer's opening and its commit, and uses a temporary file of
            // its own beside the writer's in the same folder.
            WriteFileAtomically(path, "other");
            writer.Commit();
        }
        EXPECT_EQ(ReadWholeFile(path), "fetched tile");
        {
            TAtomicFileWriter writer(folder.Path("3_4.jpg"), durability);
            writer.Write("blank");
            WriteFileAtomically(folder.Path("3_4.jpg"), "fetched tile");
            // A target that is already there is an expected outcome, told by false and not by an
            // exception; the caller learns that its "blank" was dropped.
            EXPECT_FALSE(writer.CommitNoReplace());
        }
        EXPECT_EQ(ReadWholeFile(folder.Path("3_4.jpg")), "fetched tile");
        EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray({"1_2.jpg", "3_4.jpg"}));
    }
}

// The first writer is destroyed without a commit and must leave nothing; the second commits to the
// same free name, where the no-replace commit has to succeed.
TEST(TAtomicFileWriter, NameAppearsOnlyAtTheCommitAndNothingStaysWithoutOne)
{
    const TempFolder folder;
    const std::string path = folder.Path("list.txt");
    {
        TAtomicFileWriter writer(path, TDurability::Deferred);
        // 3 << 20 is 3145728 bytes, enough to show that even a long write does not make the name
        // visible early.
        writer.Write(std::string(3 << 20, 'l'));
        EXPECT_FALSE(FileExists(path));
    }
    // ElementsAre() without arguments matches an empty list only, so the abandoned temporary file
    // has to be gone too.
    EXPECT_THAT(folder.Entries(), ElementsAre());
    {
        TAtomicFileWriter writer(path, TDurability::Deferred);
        writer.Write("complete");
        EXPECT_TRUE(writer.CommitNoReplace());
    }
    EXPECT_EQ(ReadWholeFile(path), "complete");
    EXPECT_THAT(folder.Entries(), ElementsAre("list.txt"));
}

// The new content, 256 KiB, is four times the whole disk, so the write must fail part of the way.
// The old log has to survive that, which it would not if the target were emptied or overwritten in
// place.
TEST(WriteFileAtomically, FullDiskNamesTheReasonAndKeepsTheOldFile)
{
    const SmallDisk disk(64 << 10);
    ASSERT_TRUE(disk.Mounted()) << disk.Failure();
    const std::string path = disk.Path("Job_log.txt");
    WriteFileAtomically(path, "old log");
    ExpectMessage([&] { WriteFileAtomically(path, std::string(256 << 10, 'x')); },
                  "Cannot create file " + path + ": No space left on device");
    EXPECT_EQ(ReadWholeFile(path), "old log");
    // SmallDisk has no listing of its own, so the folder is read here; hidden entries are asked
    // for, or a left-over dot file would be missed.
    EXPECT_EQ(QDir(QString::fromStdString(disk.Path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Job_log.txt")});
}

TEST(FreeDiskBytes, TellsTheRoomLeftAndNothingForAMissingPath)
{
    const SmallDisk disk(64 << 10);
    ASSERT_TRUE(disk.Mounted()) << disk.Failure();
    // The limit set at the mount is free in full while the file system is empty.
    EXPECT_EQ(FreeDiskBytes(disk.Path()), 64u << 10);
    WriteFileAtomically(disk.Path("a"), std::string(16 << 10, 'a'));
    // A tmpfs gives out whole pages; 16 KiB is four pages of 4 KiB, so the file takes exactly its
    // size: 65536 - 16384 = 49152 bytes.
    EXPECT_EQ(FreeDiskBytes(disk.Path()), 48u << 10);
    // No value is not the same as zero: zero would mean a full disk, while here nothing could be
    // measured.
    EXPECT_EQ(FreeDiskBytes(disk.Path("missing/")), std::nullopt);
}

// One row of the permission table: how the existing file is set up and whether an atomic write may
// replace it.
struct ProtectedCase {
    // Also becomes the end of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* Name;
    mode_t Mode;
    bool OtherOwner; // owned by another user, so the others' bits apply
    bool Replaced;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the type; without it a
// failure would print the struct as raw bytes.
void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.Name; }

class ProtectedTarget : public testing::TestWithParam<ProtectedCase> {};

// The mode bits decide, for root too: the checks below read them back, so a
// set-up that did not hold fails instead of passing.
TEST_P(ProtectedTarget, IsReplacedOnlyWhenItsModeLetsTheUserWriteAndKeepsItsBits)
{
    const ProtectedCase& c = GetParam();
    const TempFolder folder;
    const std::string path = folder.Path("config.ini");
    // Written before owner and mode change, since afterwards the same call is meant to be refused
    // in some rows.
    WriteFileAtomically(path, "old");
    constexpr uid_t OtherUser = 4242;
    if (c.OtherOwner) {
        ASSERT_EQ(chown(path.c_str(), OtherUser, OtherUser), 0) << "giving the file another owner needs root";
    }
    ASSERT_EQ(chmod(path.c_str(), c.Mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // 07777 takes in the set-id and sticky bits besides the nine permission bits.
    ASSERT_EQ(before.st_mode & 07777, c.Mode);
    ASSERT_EQ(before.st_uid == geteuid(), !c.OtherOwner);

    // With this mask a file made afresh would lose write bits: 0646 & ~022 = 0644. The mode check
    // after the write thus shows that the old bits were carried over and not just made again.
    const mode_t mask = umask(022);
    if (c.Replaced)
        WriteFileAtomically(path, "new");
    else
        ExpectMessage([&] { WriteFileAtomically(path, "new"); }, "Cannot create file " + path + ": Permission denied");
    umask(mask);

    EXPECT_EQ(ReadWholeFile(path), c.Replaced ? "new" : "old");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Holds for refused rows as well: a failed write must not have touched the mode.
    EXPECT_EQ(after.st_mode & 07777, c.Mode);
    EXPECT_THAT(folder.Entries(), ElementsAre("config.ini"));
}

// The bits of one class alone decide. In 0466 the group and others may write, but the owner may
// not, so the owner is refused. With another owner, 0646 lets others write and the file is
// replaced, while 0664 gives them reading only and it is kept.
INSTANTIATE_TEST_SUITE_P(
    Modes, ProtectedTarget,
    testing::Values(ProtectedCase{"ReadOnly", 0444, false, false},
                    ProtectedCase{"OwnerWithoutWriteBit", 0466, false, false},
                    ProtectedCase{"OwnerOnly", 0600, false, true},
                    ProtectedCase{"GroupReadable", 0640, false, true},
                    ProtectedCase{"OtherOwnerOthersMayWrite", 0646, true, true},
                    ProtectedCase{"OtherOwnerOthersMayNot", 0664, true, false}),
    [](const testing::TestParamInfo<ProtectedCase>& info) { return std::string(info.param.Name); });

// Deferred writes leave the flushing to a later call for the whole file system; that call tells
// failure by its result and does not raise.
TEST(FlushFileSystemOf, SucceedsForAFolderAndFailsForAMissingPath)
{
    const TempFolder folder;
    WriteFileAtomically(folder.Path("1_2.jpg"), "tile", TDurability::Deferred);
    EXPECT_TRUE(FlushFileSystemOf(folder.Path()));
    EXPECT_FALSE(FlushFileSystemOf(folder.Path("missing")));
}

TEST(ReadWholeFile, RaisesForAMissingFileOrAFolder)
{
    const TempFolder folder;
    ExpectMessage([&] { ReadWholeFile(folder.Path("none.txt")); },
                  "Cannot open file " + folder.Path("none.txt") + ": No such file or directory");
    ExpectMessage([&] { ReadWholeFile(folder.Path()); }, "Cannot open file " + folder.Path() + ": Is a directory");
    std::string bytes = "kept";
    // The Try form reports the same missing file by false and must leave the caller's buffer as it
    // was.
    EXPECT_FALSE(TryReadWholeFile(folder.Path("none.txt"), bytes));
    EXPECT_EQ(bytes, "kept");
}

TEST(ReadWholeFile, RefusesAFileBeyondItsBoundBeforeReadingIt)
{
    const TempFolder folder;
    const std::string path = folder.Path("s.txt");
    WriteFileAtomically(path, "0123456789");
    // The bound is inclusive: ten bytes pass with a bound of 10 and fail with 9.
    EXPECT_EQ(ReadWholeFile(path, 10), "0123456789");
    ExpectMessage([&] { ReadWholeFile(path, 9); }, "Cannot open file " + path + ": File too large (more than 9 bytes)");
    std::string bytes = "kept";
    EXPECT_FALSE(TryReadWholeFile(path, bytes, 9));
    // errno is part of the result here, so it is checked straight after the call, before another
    // file operation can change it.
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(bytes, "kept");
    // A device without end is bounded by what is read.
    ExpectMessage([&] { ReadWholeFile("/dev/zero", 1 << 20); },
                  "Cannot open file /dev/zero: File too large (more than 1048576 bytes)");
}

TEST(CopyFileNoReplace, CopiesToAMissingTarget)
{
    const TempFolder folder;
    WriteFileAtomically(folder.Path("blank.jpg"), "blank");
    EXPECT_TRUE(CopyFileNoReplace(folder.Path("blank.jpg"), folder.Path("1_2.jpg")));
    EXPECT_EQ(ReadWholeFile(folder.Path("1_2.jpg")), "blank");
    EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray({"blank.jpg", "1_2.jpg"}));
}

TEST(CopyFileNoReplace, NeverReplacesAnExistingTarget)
{
    const TempFolder folder;
    WriteFileAtomically(folder.Path("blank.jpg"), "blank");
    WriteFileAtomically(folder.Path("1_2.jpg"), "fetched tile");
    // False says that the target was there already. Missing files and full disks raise instead, so
    // a caller can tell the cases apart.
    EXPECT_FALSE(CopyFileNoReplace(folder.Path("blank.jpg"), folder.Path("1_2.jpg")));
    EXPECT_EQ(ReadWholeFile(folder.Path("1_2.jpg")), "fetched tile");
    EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray({"blank.jpg", "1_2.jpg"}));
}

// The message tells which side failed: "Cannot open" with the source's path, or "Cannot create"
// with the target's.
TEST(CopyFileNoReplace, RaisesWithTheReasonWithoutSourceOrTargetFolder)
{
    const TempFolder folder;
    ExpectMessage([&] { CopyFileNoReplace(folder.Path("none.jpg"), folder.Path("1_2.jpg")); },
                  "Cannot open file " + folder.Path("none.jpg") + ": No such file or directory");
    WriteFileAtomically(folder.Path("blank.jpg"), "blank");
    ExpectMessage([&] { CopyFileNoReplace(folder.Path("blank.jpg"), folder.Path("missing/1_2.jpg")); },
                  "Cannot create file " + folder.Path("missing/1_2.jpg") + ": No such file or directory");
    EXPECT_THAT(folder.Entries(), ElementsAre("blank.jpg"));
}

// The source, 64 KiB, lies on the ordinary file system, so only the 16 KiB target disk can run out
// during the copy.
TEST(CopyFileNoReplace, FullDiskRaisesWithTheReasonAndLeavesNoFile)
{
    const SmallDisk disk(16 * 1024);
    ASSERT_TRUE(disk.Mounted()) << disk.Failure();
    const TempFolder folder;
    WriteFileAtomically(folder.Path("blank.jpg"), std::string(64 * 1024, 'b'));
    const std::string target = disk.Path() + "1_2.jpg";
    ExpectMessage([&] { CopyFileNoReplace(folder.Path("blank.jpg"), target); },
                  "Cannot create file " + target + ": No space left on device");
    EXPECT_FALSE(FileExists(target));
}

// A file name to create and whether the clean-up must remove it.
struct LeftoverCase {
    const char* Name;
    bool Removed;
};

// A killed writer's temporary files go; everything else stays, names that
// come close to the pattern, a folder of that name and left-overs of targets
// the caller does not accept included.
TEST(RemoveWriterLeftovers, RemovesOnlyTheWritersOwnNamesOfAcceptedTargets)
{
    // A name to remove is a dot, the target's name, a dot, digits, a dash, digits and ".tmp". The
    // target may hold dots itself: ".a.b.jpg.9-9.tmp" belongs to "a.b.jpg". The refused names each
    // break one part, such as "12a" for a number or an empty target in "..123-0.tmp";
    // ".notes.txt.123-0.tmp" fits the pattern, but the caller's test turns its target down.
    const LeftoverCase cases[] = {
        {".1_2.jpg.123-0.tmp", true},        {".1_2.jpg.4294967295-18446744073.tmp", true},
        {".a.b.jpg.9-9.tmp", true},          {"1_2.jpg", false},
        {"1_2.jpg.123-0.tmp", false},        {".1_2.jpg.tmp", false},
        {".1_2.jpg.123.tmp", false},         {".1_2.jpg.123-.tmp", false},
        {".1_2.jpg.-0.tmp", false},          {".1_2.jpg.12a-0.tmp", false},
        {".1_2.jpg.1-2-3.tmp", false},       {".1_2.jpg.123-0.tmp.part", false},
        {".1_2.jpg.123-0.TMP", false},       {"..123-0.tmp", false},
        {".notes.txt.123-0.tmp", false},
    };
    const TempFolder folder;
    std::vector<std::string> kept;
    for (const LeftoverCase& c : cases) {
        WriteFileAtomically(folder.Path(c.Name), "x");
        if (!c.Removed)
            kept.emplace_back(c.Name);
    }
    // This name fits the pattern and its target would be accepted, so being a folder is all that
    // keeps it.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder.Path(".7_7.jpg.5-5.tmp"))));
    kept.emplace_back(".7_7.jpg.5-5.tmp");

    // The test is given the target's name cut out of the file's: "1_2.jpg" for
    // ".1_2.jpg.123-0.tmp". On the full name, which ends in ".tmp", it would accept nothing.
    RemoveWriterLeftovers(folder.Path(), [](std::string_view target) { return target.ends_with(".jpg"); });
    EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray(kept));
}

// The clean-up may run before the folder exists: it must neither raise nor create it.
TEST(RemoveWriterLeftovers, MissingFolderIsLeftAlone)
{
    const TempFolder folder;
    RemoveWriterLeftovers(folder.Path("missing"), [](std::string_view) { return true; });
    EXPECT_TRUE(folder.Entries().empty());
}

// Each lock opens the file anew, so two exclude each other in one process;
// the process-wide case is the job's.
TEST(FileLock, ExcludesAnotherLockUntilUnlockedOrDestroyed)
{
    const TempFolder folder;
    const std::string path = folder.Path(".job.lock");
    // Declared outside the block so that it outlives the first lock and can try again after that
    // one's destruction.
    TFileLock second;
    {
        TFileLock first;
        ASSERT_TRUE(first.TryLock(path));
        // A held lock gives false at once and does not wait, or this single thread would hang
        // here.
        EXPECT_FALSE(second.TryLock(path));
        first.Unlock();
        EXPECT_TRUE(second.TryLock(path));
        EXPECT_FALSE(first.TryLock(path));
        second.Unlock();
        EXPECT_TRUE(first.TryLock(path));
    }
    EXPECT_TRUE(second.TryLock(path)) << "the destroyed lock is given up";
    // Locking writes nothing, and neither unlocking nor destruction removes the file.
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_THAT(folder.Entries(), ElementsAre(".job.lock"));
}

TEST(FileLock, KeepsAnExistingFileAndRaisesWhereNoneCanBeMade)
{
    const TempFolder folder;
    WriteFileAtomically(folder.Path("held"), "content");
    TFileLock lock;
    EXPECT_TRUE(lock.TryLock(folder.Path("held")));
    EXPECT_EQ(ReadWholeFile(folder.Path("held")), "content");
    // A file that cannot be made raises, so false from TryLock is left to mean that another lock
    // holds it.
    ExpectMessage([&] { lock.TryLock(folder.Path("missing/held")); },
                  "Cannot lock file " + folder.Path("missing/held") + ": No such file or directory");
}

} // namespace
