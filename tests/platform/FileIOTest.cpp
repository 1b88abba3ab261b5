#include "FileIO.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile)
{
    const TempFolder folder;
    const std::string path = folder.Path("tile.jpg");
    WriteFileAtomically(path, std::string("first\0bytes", 11));
    EXPECT_EQ(ReadWholeFile(path), std::string("first\0bytes", 11));
    WriteFileAtomically(path, "second");
    EXPECT_EQ(ReadWholeFile(path), "second");
    WriteFileAtomically(path, "");
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_THAT(folder.Entries(), ElementsAre("tile.jpg"));
}

TEST(WriteFileAtomically, GivesANewFileTheUsualMode)
{
    const TempFolder folder;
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
    ExpectMessage([&] { WriteFileAtomically(path, "x"); }, "Cannot create file " + path);
}

TEST(WriteFileAtomically, FailureOverAFolderKeepsItAndLeavesNoTemporaryFile)
{
    const TempFolder folder;
    ASSERT_TRUE(CreateDir(folder.Path("target")));
    const std::string path = folder.Path("target");
    ExpectMessage([&] { WriteFileAtomically(path, "x"); }, "Cannot create file " + path);
    EXPECT_TRUE(DirectoryExists(path));
    EXPECT_THAT(folder.Entries(), ElementsAre("target"));
}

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
    EXPECT_EQ(ReadWholeFile(folder.Path("7_49.jpg")), "7_49.jpg");
}

// The target is written by someone else while the writer is open: a commit
// replaces it, a no-replace commit keeps it; either leaves no temporary file.
TEST(TAtomicFileWriter, TargetAppearingBeforeTheCommit)
{
    for (const TDurability durability : {TDurability::Flushed, TDurability::Deferred}) {
        const TempFolder folder;
        const std::string path = folder.Path("1_2.jpg");
        {
            TAtomicFileWriter writer(path, durability);
            writer.Write("fetched ");
            writer.Write("tile");
            WriteFileAtomically(path, "other");
            writer.Commit();
        }
        EXPECT_EQ(ReadWholeFile(path), "fetched tile");
        {
            TAtomicFileWriter writer(folder.Path("3_4.jpg"), durability);
            writer.Write("blank");
            WriteFileAtomically(folder.Path("3_4.jpg"), "fetched tile");
            EXPECT_FALSE(writer.CommitNoReplace());
        }
        EXPECT_EQ(ReadWholeFile(folder.Path("3_4.jpg")), "fetched tile");
        EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray({"1_2.jpg", "3_4.jpg"}));
    }
}

TEST(TAtomicFileWriter, NameAppearsOnlyAtTheCommitAndNothingStaysWithoutOne)
{
    const TempFolder folder;
    const std::string path = folder.Path("list.txt");
    {
        TAtomicFileWriter writer(path, TDurability::Deferred);
        writer.Write(std::string(3 << 20, 'l'));
        EXPECT_FALSE(FileExists(path));
    }
    EXPECT_THAT(folder.Entries(), ElementsAre());
    {
        TAtomicFileWriter writer(path, TDurability::Deferred);
        writer.Write("complete");
        EXPECT_TRUE(writer.CommitNoReplace());
    }
    EXPECT_EQ(ReadWholeFile(path), "complete");
    EXPECT_THAT(folder.Entries(), ElementsAre("list.txt"));
}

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
    ExpectMessage([&] { ReadWholeFile(folder.Path("none.txt")); }, "Cannot open file " + folder.Path("none.txt"));
    ExpectMessage([&] { ReadWholeFile(folder.Path()); }, "Cannot open file " + folder.Path());
    std::string bytes = "kept";
    EXPECT_FALSE(TryReadWholeFile(folder.Path("none.txt"), bytes));
    EXPECT_EQ(bytes, "kept");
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
    EXPECT_FALSE(CopyFileNoReplace(folder.Path("blank.jpg"), folder.Path("1_2.jpg")));
    EXPECT_EQ(ReadWholeFile(folder.Path("1_2.jpg")), "fetched tile");
    EXPECT_THAT(folder.Entries(), UnorderedElementsAreArray({"blank.jpg", "1_2.jpg"}));
}

TEST(CopyFileNoReplace, FailsWithoutSourceOrTargetFolder)
{
    const TempFolder folder;
    EXPECT_FALSE(CopyFileNoReplace(folder.Path("none.jpg"), folder.Path("1_2.jpg")));
    WriteFileAtomically(folder.Path("blank.jpg"), "blank");
    EXPECT_FALSE(CopyFileNoReplace(folder.Path("blank.jpg"), folder.Path("missing/1_2.jpg")));
    EXPECT_THAT(folder.Entries(), ElementsAre("blank.jpg"));
}

} // namespace
