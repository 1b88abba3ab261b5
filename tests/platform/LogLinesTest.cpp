/*
 * Checks that TLogLines stores entries byte for byte, saves them with CR LF after each, and splits
 * a loaded file at line breaks. A snapshot has to stay fixed while the log it came from grows and
 * is cleared, even when another thread is saving it.
 */
#include "LogLines.h"

#include "FileIO.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(LogLines, EntriesKeepTheirBytesAcrossChunks)
{
    TLogLines log;
    const std::string banned = "Error: may be your IP is banned now.\nPlease try again later.";
    const std::string huge(5 << 20, 'x'); // longer than one chunk
    log.Append("first");
    log.Append(banned);
    log.Append("");
    for (int i = 0; i < 100000; ++i)
        log.Append("Thread1:seq=" + std::to_string(i) + ", file=1-2.jpg  ->ok!");
    log.Append(huge);
    log.Append("last");

    // Three entries, 100000 from the loop and two more: the loop's entries have indexes 3 to
    // 100002, so the huge one is at 100003 and the last at 100004.
    ASSERT_EQ(log.Count(), 100005u);
    EXPECT_EQ(log.Entry(0), "first");
    EXPECT_EQ(log.Entry(1), banned) << "a line feed stays inside its entry";
    EXPECT_EQ(log.Entry(2), "");
    EXPECT_EQ(log.Entry(3 + 99999), "Thread1:seq=99999, file=1-2.jpg  ->ok!");
    EXPECT_EQ(log.Entry(100003), huge);
    EXPECT_EQ(log.Entry(100004), "last");

    log.Clear();
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(log.TextBytes(), 0u);
}

TEST(LogLines, SaveWritesCrLfAfterEveryEntryAndLoadSplitsLines)
{
    TempFolder folder;
    const std::string path = folder.Path("Job_log.txt");
    TLogLines log;
    log.Append("Log begin...");
    log.Append("Error: the image is not found on server.\nPlease enter a small zoom to try.");
    log.Append("");
    log.SaveToFile(path);
    EXPECT_EQ(ReadWholeFile(path), "Log begin...\r\nError: the image is not found on server.\nPlease enter a "
                                   "small zoom to try.\r\n\r\n");

    TLogLines reloaded;
    reloaded.Append("old");
    reloaded.LoadFromFile(path);
    // The round trip is not exact: three entries were saved, but the line feed inside the second
    // now splits it, giving four. "old" is gone because loading replaces the content.
    ASSERT_EQ(reloaded.Count(), 4u);
    EXPECT_EQ(reloaded.Entry(1), "Error: the image is not found on server.");
    EXPECT_EQ(reloaded.Entry(3), "");
    EXPECT_THROW(reloaded.LoadFromFile(folder.Path("missing.txt")), Exception);
}

TEST(LogLines, SnapshotSavedInAnotherThreadHoldsTheLogAsItStoodWhileAppendsGoOn)
{
    TempFolder folder;
    const std::string path = folder.Path("Job_log.txt");
    const auto line = [](int i) { return "Thread2:seq=" + std::to_string(i) + ", file=1-2.jpg  ->ok!"; };
    TLogLines log;
    std::string expected;
    // Several chunks and reference blocks, the last of each partly filled.
    for (int i = 0; i < 250000; ++i) {
        log.Append(line(i));
        expected += line(i) + "\r\n";
    }
    const TLogLines::TSnapshot snapshot = log.Snapshot();
    // The lambda holds snapshot and path by reference, so both must outlive the thread, which the
    // join below ensures.
    std::thread saver([&] { snapshot.SaveToFile(path); });
    for (int i = 0; i < 250000; ++i)
        log.Append(line(-i));
    log.Clear();
    for (int i = 0; i < 250000; ++i)
        log.Append("after the clear");
    // Must come before the file is read, or the comparison could meet a half-written file.
    saver.join();

    EXPECT_EQ(snapshot.Count(), 250000u);
    EXPECT_EQ(snapshot.Entry(249999), line(249999));
    EXPECT_EQ(ReadWholeFile(path), expected);
    EXPECT_EQ(log.Count(), 250000u);
    // The cleared log starts again at index 0, while the snapshot still holds its own 250000
    // entries.
    EXPECT_EQ(log.Entry(0), "after the clear");
}

} // namespace
