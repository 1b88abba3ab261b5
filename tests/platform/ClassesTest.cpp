/*
 * Checks the file side of TStringList and TMemoryStream with real files in a temporary folder.
 * Loading splits at any kind of line end, saving writes CRLF, and a stream is saved byte for byte.
 * The files are prepared and read back with the functions of FileIO.h, and failures are compared
 * by their full message.
 */
#include "Classes.h"
#include "FileIO.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

struct LinesCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
};

class StringListLoad : public testing::TestWithParam<LinesCase> {};

TEST_P(StringListLoad, SplitsAtEveryLineEnd)
{
    const TempFolder folder;
    WriteFileAtomically(folder.Path("in.txt"), GetParam().Bytes);
    TStringList list;
    // A line that must be gone afterwards: loading replaces the list and does not append to it.
    list.Add("replaced");
    list.LoadFromFile(folder.Path("in.txt"));
    EXPECT_THAT(list.Strings, ElementsAreArray(GetParam().Lines));
}

// A line end closes a line and does not open another, so "a\r\n" is one line and a lone "\r\n" is
// one empty line. CR followed by LF counts once, but "a\n\rb" has two ends, LF and then CR, with
// an empty line between them.
INSTANTIATE_TEST_SUITE_P(
    Table, StringListLoad,
    testing::Values(LinesCase{"Empty", "", {}}, LinesCase{"OneLineNoEnd", "a", {"a"}},
                    LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}}, LinesCase{"Lf", "a\nb\n", {"a", "b"}},
                    LinesCase{"Cr", "a\rb\r", {"a", "b"}}, LinesCase{"NoFinalEnd", "a\r\nb", {"a", "b"}},
                    LinesCase{"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                    LinesCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                    LinesCase{"EmptyLinesKept", "\r\n\r\na\r\n\r\n", {"", "", "a", ""}},
                    LinesCase{"OnlyALineEnd", "\r\n", {""}},
                    LinesCase{"BlanksKept", " a \t\r\n", {" a \t"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StringList, LoadOfAMissingFileRaises)
{
    const TempFolder folder;
    TStringList list;
    ExpectMessage([&] { list.LoadFromFile(folder.Path("s.txt")); },
                  "Cannot open file " + folder.Path("s.txt") + ": No such file or directory");
}

TEST(StringList, SaveEndsEveryLineWithCrLf)
{
    const TempFolder folder;
    TStringList list;
    list.Add("[AREA]");
    list.Add("");
    list.Add("T8Y=");
    // The last empty line shows why each line gets its own end: without the final CRLF it would be
    // lost when the file is loaded again.
    list.Add("");
    list.SaveToFile(folder.Path("Job.tsln"));
    EXPECT_EQ(ReadWholeFile(folder.Path("Job.tsln")), "[AREA]\r\n\r\nT8Y=\r\n\r\n");
    TStringList back;
    back.LoadFromFile(folder.Path("Job.tsln"));
    EXPECT_EQ(back.Strings, list.Strings);
    EXPECT_THAT(folder.Entries(), ElementsAre("Job.tsln"));
}

TEST(StringList, SaveIntoAMissingFolderRaises)
{
    const TempFolder folder;
    TStringList list;
    list.Add("a");
    const std::string path = folder.Path("missing/Job.tsln");
    ExpectMessage([&] { list.SaveToFile(path); }, "Cannot create file " + path + ": No such file or directory");
}

TEST(MemoryStream, SavesItsBytesWhole)
{
    const TempFolder folder;
    TMemoryStream stream;
    stream.Write("\xFF\xD8", 2);
    // The lengths are given explicitly because the data starts with a zero byte here. The CR and
    // LF have to come out unchanged, since a stream has no notion of lines.
    stream.Write("\0\r\n", 3);
    stream.SaveToFile(folder.Path("0_0.jpg"));
    EXPECT_EQ(ReadWholeFile(folder.Path("0_0.jpg")), std::string("\xFF\xD8\0\r\n", 5));
}

} // namespace
