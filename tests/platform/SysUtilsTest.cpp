/*
 * Pins the text conversions, path splitting, folder functions and date text of SysUtils, largely
 * through tables whose rows carry a name, an input and the expected result. Number conversions are
 * repeated while TCommaNumericLocale is in force, because C library functions such as strtod and
 * printf follow the numeric locale. FloatToStr is expected to use the regional decimal separator,
 * whereas Atof takes a point under every locale tested. The case for German settings runs in a
 * child process, and the file tests work in a TempFolder.
 */
#include "CommaNumericLocale.h"
#include "Exception.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace {

struct IntCase {
    const char* Name;
    const char* Text;
    int Value;
};

class StrToIntGood : public testing::TestWithParam<IntCase> {};

// The whole text must be the number; this table and StrToIntBad together mark the border between
// accepted and refused input.
TEST_P(StrToIntGood, ReadsTheValue)
{
    EXPECT_EQ(StrToInt(GetParam().Text), GetParam().Value);
}

// Min is written as -2147483647 - 1 because 2147483648 does not fit an int, so -2147483648 would
// be the negation of a wider constant. Leading zeros do not mean octal: "007" is 7.
INSTANTIATE_TEST_SUITE_P(Table, StrToIntGood,
                         testing::Values(IntCase{"Zero", "0", 0}, IntCase{"Plain", "13", 13},
                                         IntCase{"Plus", "+7", 7}, IntCase{"Minus", "-42", -42},
                                         IntCase{"LeadingZeros", "007", 7},
                                         IntCase{"Max", "2147483647", 2147483647},
                                         IntCase{"Min", "-2147483648", -2147483647 - 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct BadIntCase {
    const char* Name;
    const char* Text;
};

class StrToIntBad : public testing::TestWithParam<BadIntCase> {};

TEST_P(StrToIntBad, RaisesWithTheText)
{
    const std::string text = GetParam().Text;
    ExpectMessage([&] { StrToInt(text); }, "'" + text + "' is not a valid integer value");
    // 99 is a marker: a failed TryStrToInt must leave the caller's variable as it was.
    int value = 99;
    EXPECT_FALSE(TryStrToInt(text, value));
    EXPECT_EQ(value, 99);
}

// Blanks are refused on either side, unlike in Atof, which skips leading ones. AboveMax and
// BelowMin are each one past the int range, and Huge is beyond 64 bits too.
INSTANTIATE_TEST_SUITE_P(Table, StrToIntBad,
                         testing::Values(BadIntCase{"Empty", ""}, BadIntCase{"Blank", " "},
                                         BadIntCase{"LeadingBlank", " 5"}, BadIntCase{"TrailingBlank", "5 "},
                                         BadIntCase{"Fraction", "12.5"}, BadIntCase{"Letters", "abc"},
                                         BadIntCase{"TrailingLetters", "12abc"}, BadIntCase{"SignOnly", "-"},
                                         BadIntCase{"TwoSigns", "+-5"}, BadIntCase{"Hex", "0x1F"},
                                         BadIntCase{"Dollar", "$1F"}, BadIntCase{"AboveMax", "2147483648"},
                                         BadIntCase{"BelowMin", "-2147483649"},
                                         BadIntCase{"Huge", "99999999999999999999"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(IntToStr, WritesDecimalWithMinus)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-180), "-180");
    EXPECT_EQ(IntToStr(2147483647), "2147483647");
}

TEST(Integers, SameUnderACommaCLocale)
{
    const TCommaNumericLocale comma;
    // If the comma locale could not be set, the checks below would prove nothing, so the test
    // stops here with the reason.
    ASSERT_EQ(comma.Failure(), "");
    EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
    int value = 0;
    // A point or comma between groups of three digits is not accepted as a thousands separator.
    EXPECT_FALSE(TryStrToInt("1.234", value));
    EXPECT_FALSE(TryStrToInt("1,234", value));
    EXPECT_EQ(IntToStr(-1234567), "-1234567");
}

// Value is a long double so that rows can carry more digits than a double holds where the
// platform's type allows it; float and double inputs are widened on the way in.
struct FloatCase {
    const char* Name;
    long double Value;
    // With "." standing for the locale's decimal separator.
    const char* Text;
};

class FloatToStrTable : public testing::TestWithParam<FloatCase> {};

// The table's text with the regional decimal separator in place of ".".
std::string WithRegionalSeparator(const char* text)
{
    // The expected text follows the machine's own settings, so the table also passes on a desktop
    // with a decimal comma. NAN and INF contain no point and stay as they are.
    return StringReplaceAll(text, ".", QLocale::system().decimalPoint().toStdString());
}

TEST_P(FloatToStrTable, GeneralFormWith15Digits)
{
    EXPECT_EQ(FloatToStr(GetParam().Value), WithRegionalSeparator(GetParam().Text));
}

// The C library's numeric locale has no say: only the regional separator shows.
TEST_P(FloatToStrTable, SameUnderACommaCLocale)
{
    const TCommaNumericLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    EXPECT_EQ(FloatToStr(GetParam().Value), WithRegionalSeparator(GetParam().Text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatToStrTable,
    testing::Values(
        FloatCase{"Zero", 0.0L, "0"}, FloatCase{"NegativeZero", -0.0L, "0"},
        FloatCase{"Integer", -180.0L, "-180"}, FloatCase{"Half", 0.5L, "0.5"},
        FloatCase{"DoubleSumRounds", 0.1 + 0.2, "0.3"},
        FloatCase{"ExactBinaryFraction", 116.3671875L, "116.3671875"},
        FloatCase{"SouthernEdge", -85.051128779806592378L, "-85.0511287798066"},
        FloatCase{"WestOfGreenwich", -0.087890625L, "-0.087890625"},
        FloatCase{"NorthEdgeNearLondon", 51.536085601784746L, "51.5360856017847"},
        FloatCase{"FloatWidened", static_cast<float>(12.5083333333L), "12.5083332061768"},
        FloatCase{"FloatWidenedRoundsDown", static_cast<float>(120.5083333333L), "120.508331298828"},
        FloatCase{"FifteenIntegerDigits", 999999999999999.0L, "999999999999999"},
        FloatCase{"OneE15", 1e15L, "1E15"},
        FloatCase{"RoundsUpToOneE15", 999999999999999.9L, "1E15"},
        FloatCase{"LargeScientific", 123456789012345678.0L, "1.23456789012346E17"},
        FloatCase{"OneE14Fixed", 1e14L, "100000000000000"},
        FloatCase{"SmallestFixed", 0.0001L, "0.0001"},
        FloatCase{"TinyFixedDigits", 0.000123456L, "0.000123456"},
        FloatCase{"OneEMinus5", 0.00001L, "1E-5"},
        FloatCase{"SmallScientific", 1.5e-6L, "1.5E-6"},
        FloatCase{"NearEquator", std::ldexp(1.0L, -48), "3.5527136788005E-15"},
        FloatCase{"NegativeSmall", -std::ldexp(1.0L, -48), "-3.5527136788005E-15"},
        FloatCase{"DoubleTiny", 1e-300, "1E-300"}, FloatCase{"Huge", 1e100L, "1E100"},
        FloatCase{"ExactTieRoundsAwayFromZero", 123456789012344.5L, "123456789012345"},
        FloatCase{"NegativeExactTie", -123456789012344.5L, "-123456789012345"},
        FloatCase{"ExactTieInScientific", 1000000000000005.0L, "1.00000000000001E15"},
        FloatCase{"NaN", std::numeric_limits<long double>::quiet_NaN(), "NAN"},
        FloatCase{"Infinity", std::numeric_limits<long double>::infinity(), "INF"},
        FloatCase{"MinusInfinity", -std::numeric_limits<long double>::infinity(), "-INF"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A German desktop: regional settings and the C library's numeric locale
// both use a comma. QLocale::system() reads the environment once, so the case
// runs in a fresh process of this test binary.
TEST(FloatToStrLocaleDeathTest, UsesTheSystemDecimalSeparator)
{
    // In this style the child starts the test binary anew and runs only this test, so no earlier
    // test has called QLocale::system() before LC_ALL is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only exit code 0 passes: 1 means a wrong conversion and 2 that the comma locale could not be
    // set. The changed environment ends with the child, so other tests do not see it.
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "de_DE.UTF-8", 1);
            const TCommaNumericLocale comma;
            if (!comma.Failure().empty()) {
                std::fprintf(stderr, "%s\n", comma.Failure().c_str());
                std::exit(2);
            }
            const bool right = FloatToStr(0.5L) == "0,5" && FloatToStr(1.5e-6L) == "1,5E-6"
                && FloatToStr(-0.087890625L) == "-0,087890625"
                && FloatToStr(51.536085601784746L) == "51,5360856017847" && Atof("51.5") == 51.5;
            std::exit(right ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// HasNumber tells a text that reads as zero from one without a number, since Atof returns 0 for
// both.
struct AtofCase {
    const char* Name;
    const char* Text;
    double Value;
    bool HasNumber;
};

class AtofTable : public testing::TestWithParam<AtofCase> {};

TEST_P(AtofTable, ReadsTheLeadingNumber)
{
    EXPECT_EQ(Atof(GetParam().Text), GetParam().Value);
    EXPECT_EQ(HasLeadingNumber(GetParam().Text), GetParam().HasNumber);
}

// A point stays the separator and a comma still ends the number.
TEST_P(AtofTable, SameUnderACommaCLocale)
{
    const TCommaNumericLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    EXPECT_EQ(Atof(GetParam().Text), GetParam().Value);
    EXPECT_EQ(HasLeadingNumber(GetParam().Text), GetParam().HasNumber);
}

// Reading stops at the first character that cannot continue the number, so "12,5" gives 12 and
// "1.234.5" gives 1.234. An exponent mark without digits is left out: "1e" is 1. A sign or a point
// alone is no number.
INSTANTIATE_TEST_SUITE_P(
    Table, AtofTable,
    testing::Values(AtofCase{"Plain", "12.5", 12.5, true}, AtofCase{"LeadingBlanks", " \t 12.5", 12.5, true},
                    AtofCase{"CommaEndsTheNumber", "12,5", 12.0, true},
                    AtofCase{"SecondPointEndsIt", "1.234.5", 1.234, true},
                    AtofCase{"TrailingText", "12abc", 12.0, true}, AtofCase{"Sign", "-85.5", -85.5, true},
                    AtofCase{"Plus", "+7", 7.0, true}, AtofCase{"NoIntegerPart", ".5", 0.5, true},
                    AtofCase{"Exponent", "1e3", 1000.0, true}, AtofCase{"BareExponentMark", "1e", 1.0, true},
                    AtofCase{"Letters", "abc", 0.0, false}, AtofCase{"Empty", "", 0.0, false},
                    AtofCase{"BlanksOnly", "   ", 0.0, false}, AtofCase{"SignOnly", "-", 0.0, false},
                    AtofCase{"PointOnly", ".", 0.0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Atof, ReadsOnlyDecimalNumbers)
{
    // A coordinate typed as "nan" or "inf" would pass every range test.
    for (const char* text : {"inf", "nan", "-infinity", "e5", ".", "+"}) {
        // The C function strtod would accept "inf" and "nan", so Atof cannot simply pass its text
        // on to it.
        EXPECT_EQ(Atof(text), 0.0) << text;
        EXPECT_FALSE(HasLeadingNumber(text)) << text;
    }
    // strtod would read 16 here. The leading 0 still counts as a number, which the next line
    // checks.
    EXPECT_EQ(Atof("0x10"), 0.0) << "hexadecimal stops after the 0";
    EXPECT_TRUE(HasLeadingNumber("0x10"));
    EXPECT_EQ(Atof(" -1.5e2abc"), -150.0);
    EXPECT_EQ(Atof("2e"), 2.0);
    EXPECT_EQ(Atof(".5"), 0.5);
    EXPECT_EQ(Atof("7."), 7.0);
}

TEST(StringReplaceAll, ReplacesEveryOccurrence)
{
    EXPECT_EQ(StringReplaceAll("1,234,5", ",", "."), "1.234.5");
    // The replacement contains the pattern, so inserted text must not be searched again, or the
    // call would never end: three letters become exactly six.
    EXPECT_EQ(StringReplaceAll("aaa", "a", "aa"), "aaaaaa");
    // An empty pattern matches nothing and leaves the text unchanged.
    EXPECT_EQ(StringReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(StringReplaceAll("", ",", "."), "");
}

// Folder keeps its trailing slash, so Folder and FileName joined give Path again, and Extension
// includes its dot.
struct PathCase {
    const char* Name;
    const char* Path;
    const char* Folder;
    const char* FileName;
    const char* Extension;
};

class PathTable : public testing::TestWithParam<PathCase> {};

TEST_P(PathTable, SplitsThePath)
{
    EXPECT_EQ(ExtractFilePath(GetParam().Path), GetParam().Folder);
    EXPECT_EQ(ExtractFileName(GetParam().Path), GetParam().FileName);
    EXPECT_EQ(ExtractFileExt(GetParam().Path), GetParam().Extension);
}

// The extension is sought from the end and the search stops at a slash or a colon: "a.b:c" has
// none, "C:x.tsln" has ".tsln". For the folder and the file name a colon is an ordinary character,
// so "C:x.tsln" stays whole. A name that is only ".tsln" counts entirely as extension.
INSTANTIATE_TEST_SUITE_P(
    Table, PathTable,
    testing::Values(PathCase{"NameOnly", "Job", "", "Job", ""},
                    PathCase{"Extension", "Job.tsln", "", "Job.tsln", ".tsln"},
                    PathCase{"LastDotCounts", "Job.txt.tsln", "", "Job.txt.tsln", ".tsln"},
                    PathCase{"CaseKept", "Job.TSLN", "", "Job.TSLN", ".TSLN"},
                    PathCase{"TrailingDot", "Job.", "", "Job.", "."},
                    PathCase{"DotFile", ".tsln", "", ".tsln", ".tsln"},
                    PathCase{"Folder", "/home/u/tsln/Job.tsln", "/home/u/tsln/", "Job.tsln", ".tsln"},
                    PathCase{"DotInFolderOnly", "a.b/c", "a.b/", "c", ""},
                    PathCase{"ColonEndsTheSearch", "a.b:c", "", "a.b:c", ""},
                    PathCase{"DotAfterColon", "C:x.tsln", "", "C:x.tsln", ".tsln"},
                    PathCase{"FolderOnly", "/tmp/", "/tmp/", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(IncludeTrailingPathDelimiter, AddsOneSlash)
{
    EXPECT_EQ(IncludeTrailingPathDelimiter("/home/u/tsln"), "/home/u/tsln/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/home/u/tsln/"), "/home/u/tsln/");
    // An empty path becomes the root folder, so a caller for whom empty means the current folder
    // has to test for that first.
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
}

TEST(FileSystem, TellsFilesFromFolders)
{
    const TempFolder folder;
    const std::string file = folder.Path("file.txt");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the checks.
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_TRUE(DirectoryExists(folder.Path()));
    EXPECT_FALSE(FileExists(folder.Path()));
    EXPECT_FALSE(FileExists(folder.Path("missing")));
    EXPECT_FALSE(DirectoryExists(folder.Path("missing")));
}

TEST(CreateDir, CreatesOneLevelOnly)
{
    const TempFolder folder;
    EXPECT_TRUE(CreateDir(folder.Path("new")));
    EXPECT_TRUE(DirectoryExists(folder.Path("new")));
    // False does not mean that the folder is absent; callers that accept an existing one must ask
    // DirectoryExists.
    EXPECT_FALSE(CreateDir(folder.Path("new"))) << "an existing folder is a failure";
    EXPECT_FALSE(CreateDir(folder.Path("missing/child")));
    EXPECT_FALSE(DirectoryExists(folder.Path("missing")));
    EXPECT_FALSE(CreateDir(""));
}

TEST(ProgramFolder, IsTheTestExecutablesFolder)
{
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(DirectoryExists(folder));
    // applicationDirPath needs the QCoreApplication that main creates before running the tests,
    // and it returns the path without a trailing slash.
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath().toStdString() + "/");
}

TEST(NowText, StartsWithTodaysShortDateAndABlank)
{
    const QLocale locale = QLocale::system();
    // The date is taken before and after the call because midnight may fall in between; the text
    // may start with either one.
    const std::string before = locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString() + " ";
    const std::string text = NowText();
    const std::string after = locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString() + " ";
    EXPECT_TRUE(text.starts_with(before) || text.starts_with(after)) << text;
    // Something must follow the date and the blank.
    EXPECT_GT(text.size(), before.size());
}

} // namespace
