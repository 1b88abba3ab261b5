/*
 * Drives the options dialog through its real buttons and compares its fields with the settings
 * file. Showing the dialog loads the file, OK writes the values key by key and closes it, and
 * Cancel closes it without writing. Errors during OK appear as a recorded message box and leave
 * the dialog open. Tests prepare the file with WriteConfig before Show(), then read it back raw
 * through Config() or by key through Key().
 */
#include "AppTestSupport.h"

#include "DataProtection.h"
#include "IniFiles.h"
#include "Shell.h"
#include "UnitOptions.h"

#include <QCheckBox>
#include <QPushButton>

#include <sys/stat.h>

namespace {

class OptionsTest : public ProgramFolderTest {
protected:
    void TearDown() override
    {
        // The handler outlives the test, while the one set below captures that test's local
        // variables by reference; it must be removed before they can be used again.
        SetBrowseForFolderHandler({});
        ProgramFolderTest::TearDown();
    }

    void Show() { Dialog.show(); }
    void Click(const char* button) { Control<QPushButton>(Dialog, button)->click(); }
    void SetEdit(const char* name, const char* text) { Control<QLineEdit>(Dialog, name)->setText(QString::fromUtf8(text)); }
    std::string Edit(const char* name) const { return EditText(Dialog, name); }
    bool ProxyChecked() const { return Control<QCheckBox>(Dialog, "CheckBoxUseProxy")->isChecked(); }
    std::string Config() const { return ReadWholeFile(ConfigPath()); }
    std::string Key(const char* section, const char* key) const { return TIniFile(ConfigPath()).ReadString(section, key, "<none>"); }

    TfrmOptions Dialog{nullptr};
};

TEST_F(OptionsTest, MissingFileShowsTheDialogsDefaultsAndOkWritesTheNineKeys)
{
    Show();
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "Options");
    // The folder name and the 3 threads are this dialog's own defaults; the main window falls back
    // to another folder and to 1 thread.
    EXPECT_EQ(Edit("Edit12"), HomeFolder("ravo"));
    EXPECT_EQ(Edit("Edit10"), "13");
    EXPECT_EQ(Edit("Edit2"), "3");
    EXPECT_EQ(Edit("Edit1"), "0");
    EXPECT_FALSE(ProxyChecked());
    for (const char* name : {"EditProxyServer", "EditProxyPort", "EditProxyUsername", "EditProxyPassword"})
        EXPECT_EQ(Edit(name), "") << name;

    Click("Button1");
    EXPECT_FALSE(Dialog.isVisible());
    const std::pair<const char*, std::string> written[] = {
        {"DefaultPath", HomeFolder("ravo")}, {"DefaultZoom", "13"}, {"DefaultThreadCount", "3"},
        {"SleepSeconds", "0"}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(Key("IniParas", key), value) << key;
    for (const char* key : {"UseProxy", "ProxyServer", "ProxyPort", "ProxyUsername", "ProxyPassword"})
        EXPECT_EQ(Key("Proxy", key), key == std::string("UseProxy") ? "0" : "") << key;
}

// Numbers out of range and a port that is no number pass through unchanged. The proxy flag does
// not: 2 shows as unchecked, and OK then stores 0.
TEST_F(OptionsTest, RoundTripKeepsForeignLinesAndOutOfRangeValues)
{
    const std::string foreign = "; kept comment\r\n[Other]\r\nColour=blue\r\n";
    WriteConfig(foreign + "[IniParas]\r\nDefaultZoom=30\r\nDefaultThreadCount=100\r\nExtra=1\r\n"
                          "[Proxy]\r\nUseProxy=2\r\nProxyPort=eighty\r\n");
    Show();
    EXPECT_EQ(Edit("Edit10"), "30");
    EXPECT_EQ(Edit("Edit2"), "100");
    EXPECT_FALSE(ProxyChecked());
    EXPECT_EQ(Edit("EditProxyPort"), "eighty");

    SetEdit("Edit12", "/srv/tiles");
    SetEdit("Edit1", "5");
    Click("Button1");

    const std::string config = Config();
    // rfind with position 0 tests that the file still starts with the foreign lines, byte for
    // byte.
    EXPECT_EQ(config.rfind(foreign, 0), 0u) << config;
    EXPECT_EQ(Key("IniParas", "Extra"), "1");
    EXPECT_EQ(Key("IniParas", "DefaultPath"), "/srv/tiles");
    EXPECT_EQ(Key("IniParas", "DefaultZoom"), "30");
    EXPECT_EQ(Key("IniParas", "DefaultThreadCount"), "100");
    EXPECT_EQ(Key("IniParas", "SleepSeconds"), "5");
    EXPECT_EQ(Key("Proxy", "UseProxy"), "0");
    EXPECT_EQ(Key("Proxy", "ProxyPort"), "eighty");
}

// OK writes path, zoom and thread count before it converts the sleep time, so the error leaves a
// partly updated file: the new path beside the old sleep time and proxy server. The missing
// UseProxy key shows that the proxy part was not reached.
TEST_F(OptionsTest, SleepThatIsNoIntegerStopsAfterTheFirstThreeWrites)
{
    WriteConfig("[IniParas]\r\nSleepSeconds=4\r\n[Proxy]\r\nProxyServer=old\r\n");
    Show();
    SetEdit("Edit12", "/new");
    SetEdit("Edit1", "abc");
    SetEdit("EditProxyServer", "new");
    Click("Button1");

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Boxes[0].Text, "'abc' is not a valid integer value");
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Key("IniParas", "DefaultPath"), "/new");
    EXPECT_EQ(Key("IniParas", "DefaultZoom"), "13");
    EXPECT_EQ(Key("IniParas", "DefaultThreadCount"), "3");
    EXPECT_EQ(Key("IniParas", "SleepSeconds"), "4");
    EXPECT_EQ(Key("Proxy", "ProxyServer"), "old");
    EXPECT_EQ(Key("Proxy", "UseProxy"), "<none>");

    // An empty field is an error too and does not count as 0.
    SetEdit("Edit1", "");
    Click("Button1");
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[1].Text, "'' is not a valid integer value");
}

// Replacing a file by renaming another over it needs rights on the folder only, so a read-only
// file could be lost that way. Content and mode are therefore both checked after the failed OK.
TEST_F(OptionsTest, ReadOnlySettingsFileIsKeptAndOkReportsTheWriteError)
{
    const std::string settings = "[IniParas]\r\nDefaultPath=/old\r\n";
    WriteConfig(settings);
    ASSERT_EQ(chmod(ConfigPath().c_str(), 0444), 0);
    struct stat info {};
    ASSERT_EQ(stat(ConfigPath().c_str(), &info), 0);
    ASSERT_EQ(info.st_mode & 0777, 0444u) << "the file must be read-only by its mode bits";
    Show();
    SetEdit("Edit12", "/new");
    Click("Button1");

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Boxes[0].Text, "Unable to write to " + ConfigPath() + ": Permission denied");
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(Config(), settings);
    ASSERT_EQ(stat(ConfigPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}

TEST_F(OptionsTest, CancelWritesNothingAndTheNextShowingReadsTheFile)
{
    WriteConfig("[IniParas]\r\nDefaultPath=/kept\r\n");
    Show();
    SetEdit("Edit12", "/changed");
    Click("Button2");
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_EQ(Config(), "[IniParas]\r\nDefaultPath=/kept\r\n");
    // Each showing loads the file again, which discards the cancelled edit; the main window, by
    // contrast, loads its settings only once.
    Show();
    EXPECT_EQ(Edit("Edit12"), "/kept");
}

TEST_F(OptionsTest, FolderBrowserReplacesThePathOnlyWhenConfirmed)
{
    Show();
    std::string prompt;
    AnsiString answer;
    // answer is captured by reference, so changing it later changes what the same handler returns.
    // Its first, empty value stands for a cancelled browser and must leave the path alone.
    SetBrowseForFolderHandler([&](QWidget*, const AnsiString& text) {
        prompt = text;
        return answer;
    });
    Click("Button3");
    EXPECT_EQ(prompt, "Select path to save");
    EXPECT_EQ(Edit("Edit12"), HomeFolder("ravo"));
    answer = "/picked";
    Click("Button3");
    EXPECT_EQ(Edit("Edit12"), "/picked");
    // Picking a folder changes only the edit field; nothing is stored before OK.
    EXPECT_FALSE(FileExists(ConfigPath()));
}

// A plain password in the file is accepted, and OK replaces it with a protected form. The second
// showing must turn that form back into the same text, or the next OK would store a wrong
// password.
TEST_F(OptionsTest, PlainPasswordIsShownAndProtectedByTheNextOk)
{
    WriteConfig("[Proxy]\r\nUseProxy=1\r\nProxyPassword=s3cret pass\r\n");
    Show();
    EXPECT_TRUE(ProxyChecked());
    EXPECT_EQ(Edit("EditProxyPassword"), "s3cret pass");
    EXPECT_EQ(Control<QLineEdit>(Dialog, "EditProxyPassword")->echoMode(), QLineEdit::Password);
    Click("Button1");

    const std::string stored = Key("Proxy", "ProxyPassword");
    EXPECT_TRUE(IsProtectedPassword(stored)) << stored;
    EXPECT_EQ(Config().find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadProxySettings(TIniFile(ConfigPath())).ProxyPassword, "s3cret pass");
    Show();
    EXPECT_EQ(Edit("EditProxyPassword"), "s3cret pass");
}

// Every entry shows its stored value, so that OK on an unchanged dialog keeps them all.
TEST_F(OptionsTest, EveryStoredValueIsShownAndKeptByOk)
{
    // The values differ from the dialog's defaults, so a field that is not loaded cannot pass by
    // chance.
    const std::string config = "[IniParas]\r\nDefaultPath=/data/tiles\r\nDefaultZoom=7\r\nDefaultThreadCount=5\r\n"
                               "SleepSeconds=9\r\n[Proxy]\r\nUseProxy=1\r\nProxyServer=proxy.lan\r\nProxyPort=3128\r\n"
                               "ProxyUsername=ann\r\nProxyPassword=pw\r\n";
    WriteConfig(config);
    Show();
    const std::pair<const char*, const char*> shown[] = {
        {"Edit12", "/data/tiles"},   {"Edit10", "7"},      {"Edit2", "5"},
        {"Edit1", "9"},              {"EditProxyServer", "proxy.lan"},
        {"EditProxyPort", "3128"},   {"EditProxyUsername", "ann"},
        {"EditProxyPassword", "pw"}};
    for (const auto& [edit, value] : shown)
        EXPECT_EQ(Edit(edit), value) << edit;
    EXPECT_TRUE(ProxyChecked());

    Click("Button1");
    const std::pair<const char*, const char*> written[] = {
        {"DefaultPath", "/data/tiles"}, {"DefaultZoom", "7"}, {"DefaultThreadCount", "5"}, {"SleepSeconds", "9"}};
    for (const auto& [key, value] : written)
        EXPECT_EQ(Key("IniParas", key), value) << key;
    // OK has stored the password in protected form, so it is compared through ReadProxySettings;
    // the raw key would not read "pw".
    const TProxySettings proxy = ReadProxySettings(TIniFile(ConfigPath()));
    EXPECT_TRUE(proxy.UseProxy);
    EXPECT_EQ(proxy.ProxyServer, "proxy.lan");
    EXPECT_EQ(proxy.ProxyPort, "3128");
    EXPECT_EQ(proxy.ProxyUsername, "ann");
    EXPECT_EQ(proxy.ProxyPassword, "pw");
}

} // namespace
