/*
 * Checks TIniFile against real files: the table of reads runs on the shared settings.ini fixture,
 * while writes go to a copy of it or to a fresh file in a TempFolder. Most write tests keep the
 * expected content as a list of lines, change or insert the line the write should touch, and
 * compare the joined list with the file's bytes, so a change anywhere else fails too. Fixture
 * lines are addressed by zero-based index, which ties these tests to the fixture's line order.
 * Refused reads and writes are judged by their message and by what is left on disk.
 */
#include "Classes.h"
#include "FileIO.h"
#include "IniFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Fixture = std::string(TESSELLANE_TEST_DATA) + "/ini/settings.ini";

// Gives the lines without their line ends; JoinedWithCrLf puts CR LF back after each, so a test
// can edit bare lines in between.
std::vector<std::string> FixtureLines()
{
    TStringList lines;
    lines.LoadFromFile(Fixture);
    return lines.Strings;
}

std::string JoinedWithCrLf(const std::vector<std::string>& lines)
{
    TStringList list;
    list.Strings = lines;
    return list.Text();
}

// One lookup, made twice: as text and as an integer. Integer is -1, the default passed by the
// test, wherever the text is no integer: "15" gives "15" and 15, "abc" gives "abc" and -1.
struct ReadCase {
    const char* Name;
    const char* Section;
    const char* Key;
    const char* Text;
    int Integer;
};

class IniRead : public testing::TestWithParam<ReadCase> {};

// Text read with default "default", integer read with default -1.
TEST_P(IniRead, ReadsTheFixture)
{
    const TIniFile ini(Fixture);
    EXPECT_EQ(ini.ReadString(GetParam().Section, GetParam().Key, "default"), GetParam().Text);
    EXPECT_EQ(ini.ReadInteger(GetParam().Section, GetParam().Key, -1), GetParam().Integer);
}

// A key that is present with nothing after "=" reads as empty text, not as the default, yet its
// integer falls back to -1. Key in [Empty] must give the default although the section "last" has
// such a key, so a search may not run on past the next header.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRead,
    testing::Values(ReadCase{"BlanksAroundValueDropped", "IniParas", "DefaultPath", "/home/u/My Maps", -1},
                    ReadCase{"NamesIgnoreCase", "INIPARAS", "DefaultZoom", "15", 15},
                    ReadCase{"NotAnInteger", "IniParas", "DefaultThreadCount", "abc", -1},
                    ReadCase{"EmptyValueIsNoDefaultText", "IniParas", "SleepSeconds", "", -1},
                    ReadCase{"HexIsNoInteger", "IniParas", "Hex", "0x1F", -1},
                    ReadCase{"FirstOfTwoKeys", "IniParas", "Dup", "first", -1},
                    ReadCase{"LineWithoutEqualsIsNoKey", "IniParas", "a line that is no key", "default", -1},
                    ReadCase{"SectionNameIgnoresCase", "Proxy", "UseProxy", "1", 1},
                    ReadCase{"BlanksAroundKeyDropped", "Proxy", "proxyserver", "10.0.0.1", -1},
                    ReadCase{"MissingKey", "Proxy", "ProxyPort", "default", -1},
                    ReadCase{"KeysStayInTheirSection", "Empty", "Key", "default", -1},
                    ReadCase{"MissingSection", "Nowhere", "Key", "default", -1},
                    ReadCase{"LastSection", "last", "KEY", "value", -1}),
    [](const auto& info) { return std::string(info.param.Name); });

// The table's cases are registered as Table/IniRead, so this plain test can share the name IniRead
// without mixing two fixtures in one suite.
TEST(IniRead, BooleanIsAnIntegerOtherThanZero)
{
    const TIniFile ini(Fixture);
    EXPECT_TRUE(ini.ReadBool("Proxy", "UseProxy", false));
    EXPECT_TRUE(ini.ReadBool("Proxy", "Missing", true));
    EXPECT_FALSE(ini.ReadBool("IniParas", "DefaultThreadCount", false));
}

TEST(IniRead, MissingFileGivesTheDefaults)
{
    const TempFolder folder;
    const TIniFile ini(folder.Path("config.ini"));
    EXPECT_EQ(ini.ReadString("IniParas", "DefaultPath", "/home/u/tsln"), "/home/u/tsln");
    EXPECT_EQ(ini.ReadInteger("IniParas", "DefaultZoom", 13), 13);
    EXPECT_TRUE(ini.ReadBool("Proxy", "UseProxy", true));
    // Reading must not create the file as a side effect.
    EXPECT_TRUE(folder.Entries().empty());
}

// Copies the fixture into a test folder, applies the write and returns the
// file's bytes afterwards.
class IniWrite : public testing::Test {
protected:
    // The members below are initialised before this body runs, so Ini is constructed while
    // config.ini does not exist yet. The tests therefore rely on TIniFile looking at the file when
    // a call is made, not at construction.
    IniWrite() { WriteFileAtomically(Path, ReadWholeFile(Fixture)); }

    std::string Bytes() const { return ReadWholeFile(Path); }

    // Declared first because Path is built from it and members are initialised in order of
    // declaration; it is also destroyed last.
    const TempFolder Folder;
    const std::string Path = Folder.Path("config.ini");
    TIniFile Ini{Path};
    std::vector<std::string> Lines = FixtureLines();
};

TEST_F(IniWrite, ChangesOnlyTheKeysLineInTheCallersSpelling)
{
    Ini.WriteString("INIPARAS", "DefaultZoom", "13");
    // The key takes the caller's spelling, but the section header keeps the file's own although
    // the call wrote INIPARAS.
    Lines[3] = "DefaultZoom=13";
    EXPECT_EQ(Bytes(), JoinedWithCrLf(Lines));
    EXPECT_EQ(Ini.ReadInteger("IniParas", "defaultzoom", -1), 13);
    // A save may leave no helper file beside the target.
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"config.ini"});
}

TEST_F(IniWrite, ChangesTheFirstOfTwoKeys)
{
    Ini.WriteString("IniParas", "Dup", "changed");
    // Index 8 is the first Dup line. The second, at index 9, must stay, which matches reading,
    // where the first one wins too.
    Lines[8] = "Dup=changed";
    EXPECT_EQ(Bytes(), JoinedWithCrLf(Lines));
}

TEST_F(IniWrite, NewKeyFollowsTheSectionsLastKey)
{
    Ini.WriteString("IniParas", "NewKey", "1");
    // Dup=second is at index 9, so the new line becomes index 10 and everything after it moves
    // down by one.
    Lines.insert(Lines.begin() + 10, "NewKey=1");
    EXPECT_EQ(Bytes(), JoinedWithCrLf(Lines)) << "after Dup=second, before the blank line and the comment";
    Ini.WriteString("Proxy", "ProxyPort", "8080");
    // [Empty] stood at index 16 in the fixture and is at 17 since NewKey was inserted, so the new
    // key lands right before it.
    Lines.insert(Lines.begin() + 17, "ProxyPort=8080");
    EXPECT_EQ(Bytes(), JoinedWithCrLf(Lines)) << "after the unknown key, before [Empty]";
}

TEST_F(IniWrite, NewKeyOfAnEmptySectionFollowsItsHeader)
{
    Ini.WriteString("empty", "A", "x");
    // With no key to follow, the line goes directly below the header at index 16, whose spelling
    // "Empty" is kept.
    Lines.insert(Lines.begin() + 17, "A=x");
    EXPECT_EQ(Bytes(), JoinedWithCrLf(Lines));
}

TEST_F(IniWrite, NewSectionGoesToTheEndAfterABlankLine)
{
    Ini.WriteInteger("New", "Count", -5);
    Ini.WriteBool("New", "Flag", true);
    // The first write adds the blank line and the header; the second finds the section and adds
    // only its key. True is stored as 1.
    Lines.insert(Lines.end(), {"", "[New]", "Count=-5", "Flag=1"});
    EXPECT_EQ(Bytes(), JoinedWithCrLf(Lines));
    EXPECT_EQ(Ini.ReadInteger("New", "Count", 0), -5);
}

TEST(IniWriteFile, CreatesAMissingFile)
{
    const TempFolder folder;
    TIniFile ini(folder.Path("config.ini"));
    ini.WriteString("IniParas", "DefaultPath", "/home/u/ravo");
    ini.WriteInteger("IniParas", "DefaultZoom", 13);
    ini.WriteInteger("Proxy", "UseProxy", 0);
    ini.WriteString("Proxy", "ProxyServer", "");
    // The blank line separates sections, so none precedes the first one. An empty value still
    // writes its key, as in "ProxyServer=".
    EXPECT_EQ(ReadWholeFile(folder.Path("config.ini")),
              "[IniParas]\r\nDefaultPath=/home/u/ravo\r\nDefaultZoom=13\r\n\r\n[Proxy]\r\nUseProxy=0\r\nProxyServer=\r\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"config.ini"});
}

TEST(IniWriteFile, EndsEveryLineWithCrLf)
{
    const TempFolder folder;
    const std::string path = folder.Path("config.ini");
    // Mixes a line feed, a lone carriage return and a last line without an end. All three count as
    // line ends, and the write turns each into CR LF, also on lines it does not change.
    WriteFileAtomically(path, "[A]\nx=1\ry=2");
    TIniFile(path).WriteString("A", "y", "3");
    EXPECT_EQ(ReadWholeFile(path), "[A]\r\nx=1\r\ny=3\r\n");
}

TEST(IniWriteFile, ReplacesOnlyTheProgressValueOfAProjectFile)
{
    const TempFolder folder;
    const std::string path = folder.Path("Job.tsln");
    TStringList project;
    for (const char* line : {"[AREA]", "LeftLongitude=12,5", "", "[THREADS]", "ThreadCount=2", "T1X=", "T1Y=",
                             "T2X=", "T2Y=", ""})
        project.Add(line);
    project.SaveToFile(path);
    TIniFile ini(path);
    ini.WriteInteger("THREADS", "T1X", 5);
    ini.WriteInteger("THREADS", "T1Y", 7);
    // Counting from [AREA] at 0, [THREADS] is at 3 and T1X at 5. The comma in LeftLongitude=12,5
    // and the empty lines must come through unchanged.
    project.Strings[5] = "T1X=5";
    project.Strings[6] = "T1Y=7";
    EXPECT_EQ(ReadWholeFile(path), project.Text());
    EXPECT_EQ(ini.ReadInteger("THREADS", "T2X", 3), 3) << "an empty value reads as the default";

    // The pairs are not in file order and T1Y already has a value, so each key must be found on
    // its own rather than by a single forward pass.
    ini.WriteStrings("threads", {{"T2X", "9"}, {"T2Y", "4"}, {"T1Y", "8"}});
    project.Strings[6] = "T1Y=8";
    project.Strings[7] = "T2X=9";
    project.Strings[8] = "T2Y=4";
    EXPECT_EQ(ReadWholeFile(path), project.Text()) << "several keys change in one save";
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"Job.tsln"});
}

TEST(IniWriteFile, RaisesWhenTheFileCannotBeWritten)
{
    const TempFolder folder;
    const std::string inMissingFolder = folder.Path("ini/config.ini");
    ExpectMessage([&] { TIniFile(inMissingFolder).WriteString("A", "k", "v"); },
                  "Unable to write to " + inMissingFolder + ": No such file or directory");
    ASSERT_EQ(mkdir(folder.Path("folder.ini").c_str(), 0777), 0);
    const std::string aFolder = folder.Path("folder.ini");
    ExpectMessage([&] { TIniFile(aFolder).WriteInteger("A", "k", 1); },
                  "Unable to write to " + aFolder + ": Is a directory");
    // Neither failure leaves a partial file, and the missing folder "ini" is not created.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"folder.ini"});
}

TEST(IniWriteFile, KeepsAReadOnlyFileAsItIs)
{
    const TempFolder folder;
    const std::string path = folder.Path("config.ini");
    WriteFileAtomically(path, "[IniParas]\r\nDefaultZoom=13\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(info.st_mode & 0777, 0444u) << "the file must be read-only by its mode bits";
    // On POSIX a rename over a file needs write permission on the folder, not on the file, so the
    // refusal has to follow from the file's own mode.
    ExpectMessage([&] { TIniFile(path).WriteInteger("IniParas", "DefaultZoom", 5); },
                  "Unable to write to " + path + ": Permission denied");
    EXPECT_EQ(ReadWholeFile(path), "[IniParas]\r\nDefaultZoom=13\r\n");
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}

// A settings or project file beyond the bound is refused, by reads too,
// before it is read whole; one of the bound's size is read.
TEST(IniFile, RefusesAFileBeyondTheSettingsBound)
{
    const TempFolder folder;
    const std::string path = folder.Path("config.ini");
    const std::string head = "[IniParas]\r\nDefaultZoom=7\r\n";
    WriteFileAtomically(path, head);
    // truncate lengthens the file with zero bytes, so it reaches exactly the bound while its first
    // two lines stay readable. The 7 differs from the default 13, which shows that the value came
    // from the file.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(MaxSettingsFileBytes)), 0);
    EXPECT_EQ(TIniFile(path).ReadInteger("IniParas", "DefaultZoom", 13), 7);

    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(MaxSettingsFileBytes) + 1), 0);
    const std::string tooLarge = ": File too large (more than " + std::to_string(MaxSettingsFileBytes) + " bytes)";
    ExpectMessage([&] { TIniFile(path).ReadInteger("IniParas", "DefaultZoom", 13); },
                  "Cannot open file " + path + tooLarge);
    ExpectMessage([&] { TIniFile(path).WriteInteger("IniParas", "DefaultZoom", 5); },
                  "Unable to write to " + path + tooLarge);
    // The limit is raised by one byte for this call so that the oversized file can be read back;
    // comparing its head shows that the refused write changed nothing there.
    EXPECT_EQ(ReadWholeFile(path, MaxSettingsFileBytes + 1).substr(0, head.size()), head);
}

TEST(IniWriteFile, RefusesALineBreakThatWouldAddLines)
{
    const TempFolder folder;
    const std::string path = folder.Path("config.ini");
    WriteFileAtomically(path, "[Proxy]\r\nUseProxy=0\r\n");
    // Written as it stands, this value would put a second UseProxy line into the section.
    ExpectMessage([&] { TIniFile(path).WriteString("Proxy", "ProxyServer", "host\r\nUseProxy=1"); },
                  "Unable to write to " + path);
    EXPECT_EQ(ReadWholeFile(path), "[Proxy]\r\nUseProxy=0\r\n");
}

} // namespace
