/*
 * Runs the main window's start-up against a temporary program folder and a loopback HTTP server.
 * Showing the form reads the tile version from the local server-parameter file and then the
 * settings; a failure there ends in a message box. A later step, called directly here, downloads a
 * new parameter file once per run and stores it only if it is usable. The flag ServerParamsLoaded
 * and the HTTP redirect are shared by the whole process, so the fixture checks the one and resets
 * the other.
 */
#include "AppTestSupport.h"

#include "Exception.h"
#include "IdHTTP.h"
#include "LogView.h"
#include "ShortTimeBounds.h"
#include "TileServer.h"
#include "Unit1.h"

#include <QFile>

#include <unistd.h>

namespace {

// Eight items; the one at index 7, "20", is the tile version and also ends up in UrlSuffix.
const std::string GoodServerParams = "a,b,c,d,e,f,g,20\r\n";

// The main window with its private start-up steps in reach.
class TestForm1 final : public TForm1 {
public:
    TestForm1() : TForm1(nullptr) {}
    using TForm1::LoadServerParameters;
    using TForm1::ReadTileVersion;
    using TForm1::RunServerParameterStep;

    std::vector<std::string> LogLines() const { return LogEntries(*this); }
};

class FormShowTest : public ProgramFolderTest {};

TEST_F(FormShowTest, GoodServerParamsAndNoSettingsGiveTheMainWindowDefaults)
{
    // The parameter file must be in place before show(), which reads it. No settings file is
    // written, so the values below are the window's own defaults.
    WriteServerParams(GoodServerParams);
    TestForm1 form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Tessellane");
    form.show();

    EXPECT_TRUE(Boxes.empty());
    // The version joins the title during the show step; before it, and after a failed one, the
    // title is the bare name.
    EXPECT_EQ(form.windowTitle().toStdString(), "Tessellane 7.92");
    EXPECT_EQ(form.TileVersion, "20");
    EXPECT_EQ(form.UrlSuffix, ".jpeg?g=20");
    EXPECT_EQ(EditText(form, "Edit6"), HomeFolder("tsln"));
    EXPECT_EQ(EditText(form, "Edit5"), "13");
    EXPECT_EQ(EditText(form, "Edit10"), "1");
    EXPECT_EQ(EditText(form, "Edit11"), "NewProject.tsln");
    EXPECT_FALSE(form.UseProxy);
    EXPECT_EQ(form.SleepSeconds, 0);
    EXPECT_EQ(form.ConfigFile, ConfigPath());
    EXPECT_EQ(form.ServerParamFile, ServerParamPath());
    EXPECT_EQ(form.ManualFile, Folder() + "help/help.chm");
    EXPECT_EQ(form.HomepageUrl, "http://www.tessellane.example/tsln/");
    EXPECT_EQ(form.ServerParamUrl, "http://www.tessellane.example/s/s.txt");
    EXPECT_EQ(form.MailUrl, "mailto:support@tessellane.example");
    EXPECT_EQ(form.GetBlankTilePath(), Folder() + "blankimg/blank.jpg");
    EXPECT_EQ(LabelText(form, "Label14"), "");
    EXPECT_EQ(LabelText(form, "Label15"), "");
    EXPECT_EQ(LabelText(form, "LabelSTXT"), "");
    EXPECT_EQ(form.LogLines(), std::vector<std::string>{"[log window]"});
}

// One start-up that must fail. Bytes counts only when WriteFile is true; otherwise no parameter
// file exists at all.
struct FailedShowCase {
    const char* Name;
    bool WriteFile;
    std::string Bytes;
    std::string Message; // "" stands for the failed open of the missing file
};

class FailedFormShowTest : public ProgramFolderTest, public ::testing::WithParamInterface<FailedShowCase> {};

// The failed read ends the show step before the settings are applied, yet the window stays open.
// The fields therefore fall into two groups: those set before the read, which hold their values,
// and those set after it, which are still empty, zero or false.
TEST_P(FailedFormShowTest, StopsAtTheTileVersionWithTheErrorBoxAndTheStoredInputs)
{
    const FailedShowCase& c = GetParam();
    if (c.WriteFile)
        WriteServerParams(c.Bytes);
    // These values differ from what the form holds before the settings are read, so a show step
    // that went on after the error would be seen in the path, the zoom or the proxy flag.
    WriteConfig("[IniParas]\r\nDefaultPath=/data\r\nDefaultZoom=5\r\n[Proxy]\r\nUseProxy=1\r\n");
    TestForm1 form;
    form.show();

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Tessellane");
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Boxes[0].Text, c.Message.empty() ? "Cannot open file " + ServerParamPath() + ": No such file or directory" : c.Message);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle().toStdString(), "Tessellane");
    EXPECT_EQ(EditText(form, "Edit6"), "");
    // 13 is what the edit holds without any settings; the stored zoom of 5 has not reached it.
    EXPECT_EQ(EditText(form, "Edit5"), "13");
    EXPECT_EQ(EditText(form, "Edit10"), "1");
    EXPECT_EQ(form.UrlSuffix, "");
    EXPECT_EQ(form.TileVersion, "");
    EXPECT_EQ(form.DefaultPath, "");
    EXPECT_EQ(form.DefaultZoom, 0);
    EXPECT_FALSE(form.UseProxy);
    // What came before the read stays set.
    EXPECT_EQ(form.HomepageUrl, "http://www.tessellane.example/tsln/");
    EXPECT_EQ(form.ManualFile, Folder() + "help/help.chm");
}

// The number in the message is the index that was asked for. Seven items end at index 6, so item 7
// is missing; an empty file has not even a first line, so index 0 already fails.
INSTANTIATE_TEST_SUITE_P(
    ServerParamFile, FailedFormShowTest,
    ::testing::Values(FailedShowCase{"SevenItems", true, "a,b,c,d,e,f,g\r\n", "List index out of bounds (7)"},
                      FailedShowCase{"Missing", false, "", ""},
                      FailedShowCase{"Empty", true, "", "List index out of bounds (0)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FormShowTest, OversizedSettingsOrServerParamsAreRefusedWithoutBeingRead)
{
    // Both files are written afresh in each round, so only the one named by path is oversized and
    // the box can be blamed on it.
    for (const std::string& path : {ConfigPath(), ServerParamPath()}) {
        Boxes.clear();
        WriteServerParams(GoodServerParams);
        WriteConfig("[IniParas]\r\nDefaultZoom=5\r\n");
        // truncate() extends the existing file to 100 MiB with zero bytes, which takes no long
        // write.
        ASSERT_EQ(truncate(path.c_str(), off_t{100} << 20), 0);
        TestForm1 form;
        form.show();
        ASSERT_EQ(Boxes.size(), 1u) << path;
        EXPECT_EQ(Boxes[0].Text, "Cannot open file " + path + ": File too large (more than " +
                                     std::to_string(MaxSettingsFileBytes) + " bytes)");
    }
}

// Zoom 22 and 64 threads appear unchanged, with no clamping at this stage. Hiding and showing the
// window again must not reload the settings, or the user's typed 7 would turn back into 22.
TEST_F(FormShowTest, SettingsAreShownAsTheyStandAndTheShowStepRunsOnce)
{
    WriteServerParams(GoodServerParams);
    WriteConfig("[IniParas]\r\nDefaultPath=/srv/maps\r\nDefaultZoom=22\r\nDefaultThreadCount=64\r\n"
                "SleepSeconds=9\r\n");
    TestForm1 form;
    form.show();
    EXPECT_EQ(EditText(form, "Edit6"), "/srv/maps");
    EXPECT_EQ(EditText(form, "Edit5"), "22");
    EXPECT_EQ(EditText(form, "Edit10"), "64");
    EXPECT_EQ(form.SleepSeconds, 0); // read only at a job start

    Control<QLineEdit>(form, "Edit5")->setText(QStringLiteral("7"));
    form.hide();
    form.show();
    EXPECT_EQ(EditText(form, "Edit5"), "7");
}

struct ProxyCase {
    const char* Name;
    const char* UseProxy;
    bool Expected;
};

class UseProxyTest : public ProgramFolderTest, public ::testing::WithParamInterface<ProxyCase> {};

// "2" and "yes" count as off, so the flag is not a test for non-zero. The other proxy settings are
// filled in either way, and a password stored as plain text comes back as it is.
TEST_P(UseProxyTest, OnlyTheIntegerOneTurnsTheProxyOn)
{
    WriteServerParams(GoodServerParams);
    WriteConfig(std::string("[Proxy]\r\nUseProxy=") + GetParam().UseProxy +
                "\r\nProxyServer=proxy.lan\r\nProxyPort=8080\r\nProxyUsername=ann\r\nProxyPassword=plain\r\n");
    TestForm1 form;
    form.show();
    EXPECT_EQ(form.UseProxy, GetParam().Expected);
    const TProxySettings proxy = form.GetProxySettings();
    EXPECT_EQ(proxy.UseProxy, GetParam().Expected);
    EXPECT_EQ(proxy.ProxyServer, "proxy.lan");
    EXPECT_EQ(proxy.ProxyPort, "8080");
    EXPECT_EQ(proxy.ProxyUsername, "ann");
    EXPECT_EQ(proxy.ProxyPassword, "plain");
}

INSTANTIATE_TEST_SUITE_P(Values, UseProxyTest,
                         ::testing::Values(ProxyCase{"One", "1", true}, ProxyCase{"Two", "2", false},
                                           ProxyCase{"Zero", "0", false}, ProxyCase{"Text", "yes", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// An empty Error selects the success branch. Version may then be empty too, and that is a real
// expected result.
struct TileVersionCase {
    const char* Name;
    std::string Bytes;
    std::string Version; // expected tile version, or
    std::string Error;   // the expected message
};

class ReadTileVersionTest : public ProgramFolderTest, public ::testing::WithParamInterface<TileVersionCase> {};

TEST_P(ReadTileVersionTest, TakesItemSevenOfTheFirstLine)
{
    const TileVersionCase& c = GetParam();
    // The form is first shown with a good file, so TileVersion starts at "20" and a failed read
    // can be told from one that clears it.
    WriteServerParams(GoodServerParams);
    TestForm1 form;
    form.show();
    WriteServerParams(c.Bytes);
    if (c.Error.empty()) {
        form.ReadTileVersion();
        EXPECT_EQ(form.TileVersion, c.Version);
        return;
    }
    try {
        form.ReadTileVersion();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, c.Error);
    }
    EXPECT_EQ(form.TileVersion, "20"); // the former value stays
    // The global list pointer must be null after the exception as well, so that a failed read
    // leaves no list behind.
    EXPECT_EQ(ServerParamList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Items, ReadTileVersionTest,
    ::testing::Values(
        TileVersionCase{"EightItemsTakeTheLast", "0,1,2,3,4,5,6,77\r\n", "77", ""},
        TileVersionCase{"NineItemsTakeTheEighth", "0,1,2,3,4,5,6,77,8", "77", ""},
        TileVersionCase{"EmptyItemsCount", ",,,,,,,77", "77", ""},
        TileVersionCase{"BlanksAreKept", "0,1,2,3,4,5,6, 77 ,8\r\n", " 77 ", ""},
        TileVersionCase{"EmptyEighthBeforeANinth", "0,1,2,3,4,5,6,,8\r\n", "", ""},
        TileVersionCase{"EightCommasGiveAnEmptyVersion", "0,1,2,3,4,5,6,,\r\n", "", ""},
        TileVersionCase{"OnlyTheFirstLineCounts", "0,1,2,3,4,5,6,77\n0,1,2,3,4,5,6,88\n", "77", ""},
        TileVersionCase{"LoneCarriageReturnEndsTheLine", "0,1,2,3,4,5,6,77\r0,1", "77", ""},
        TileVersionCase{"FinalEmptyItemIsDropped", "0,1,2,3,4,5,6,\r\n", "", "List index out of bounds (7)"},
        TileVersionCase{"EmptyFirstLine", "\r\n0,1,2,3,4,5,6,77\r\n", "", "List index out of bounds (7)"},
        TileVersionCase{"EmptyFile", "", "", "List index out of bounds (0)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The server-parameter download against the loopback server, every host redirected to it.
class ServerParamsTest : public ProgramFolderTest {
protected:
    // The form is shown with a good local copy before the redirect is set. The assertion stops a
    // test whose process already carries a finished download, since the step would then send no
    // request.
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        WriteServerParams(GoodServerParams);
        Form.show();
        ASSERT_FALSE(ServerParamsLoaded);
        TIdHTTP::SetTestHostRedirect(Server.Port());
    }

    void TearDown() override
    {
        // The redirect is static and would otherwise still point at this test's port in the next
        // test.
        TIdHTTP::SetTestHostRedirect(0);
        ProgramFolderTest::TearDown();
    }

    void Answer(int status, std::string body)
    {
        // The script runs after Answer has returned, so status and body are captured by value.
        // Every status but 200 gets the reason "Not Found", which suits the 404 used here.
        Server.SetScript([status, body](const test_support::HttpRequest&) {
            test_support::HttpReply reply = test_support::HttpReply::WithStatus(status, status == 200 ? "OK" : "Not Found");
            reply.Body = body;
            return reply;
        });
    }

    std::string LocalCopy() const { return ReadWholeFile(ServerParamPath()); }

    // Server is declared before Form, so the form is destroyed first, while the server still
    // exists.
    test_support::TileServer Server;
    TestForm1 Form;
};

TEST_F(ServerParamsTest, UsableReplyIsStoredByteForByteAndFetchedOncePerRun)
{
    // Mixed line ends and the bytes 0x01 and 0xff would show up any text conversion on the way to
    // the file.
    const std::string body = "x,x,x,x,x,x,x,99\nsecond line\r\n\x01\xff";
    Answer(200, body);
    Form.RunServerParameterStep();

    EXPECT_EQ(LocalCopy(), body);
    EXPECT_TRUE(ServerParamsLoaded);
    EXPECT_EQ(LabelText(Form, "LabelSTXT"), "Loading server parameters...OK");
    EXPECT_EQ(Form.TileVersion, "99");
    EXPECT_EQ(Form.UrlSuffix, ".jpeg?g=20"); // composed once, at the show step
    ASSERT_EQ(Server.RequestCount(), 1u);
    const test_support::HttpRequest request = Server.Requests()[0];
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Path, "/s/s.txt");
    // The redirect changes only where the connection goes; the request still names the public
    // host.
    EXPECT_EQ(request.Host, "www.tessellane.example");
    EXPECT_EQ(request.ProxyAuthorization, "");

    // The second run finds the flag set: no request is sent and no further log line is added.
    Form.RunServerParameterStep();
    EXPECT_EQ(Server.RequestCount(), 1u);
    const std::vector<std::string> expectedLog{"[log window]", "Loading server parameters...please wait..."};
    EXPECT_EQ(Form.LogLines(), expectedLog);
}

TEST_F(ServerParamsTest, NotFoundLeavesTheLocalCopyAndTheNextStartTriesAgain)
{
    // The body alone would be usable, so only the status can be the reason for not storing it.
    Answer(404, "x,x,x,x,x,x,x,99");
    Form.RunServerParameterStep();
    EXPECT_EQ(LabelText(Form, "LabelSTXT"), "Loading server parameters...finished");
    EXPECT_EQ(LocalCopy(), GoodServerParams);
    EXPECT_FALSE(ServerParamsLoaded);
    EXPECT_EQ(Form.TileVersion, "20");

    // The flag stayed down after the 404, so this call sends a second request.
    Form.RunServerParameterStep();
    EXPECT_EQ(Server.RequestCount(), 2u);
    EXPECT_TRUE(Boxes.empty());
}

// Each reply has status 200 and fails by its content: seven items, nothing at all, and a body that
// does have eight items but is 16 + 65536 = 65552 bytes long, so only its size can rule it out.
TEST_F(ServerParamsTest, UnusableReplyIsNotStored)
{
    for (const std::string& body : {std::string("a,b,c,d,e,f,g\r\n"), std::string(),
                                    std::string("0,1,2,3,4,5,6,7,") + std::string(64 * 1024, 'x')}) {
        Answer(200, body);
        Form.LoadServerParameters();
        EXPECT_EQ(LabelText(Form, "LabelSTXT"), "Loading server parameters...finished");
        EXPECT_EQ(LocalCopy(), GoodServerParams);
        EXPECT_FALSE(ServerParamsLoaded);
    }
}

TEST_F(ServerParamsTest, UnreachableServerEndsFinished)
{
    int closedPort = 0;
    {
        // A server is started and destroyed just to get a port on which nothing listens any more.
        // The fixture's own server keeps running, but the redirect no longer leads to it.
        test_support::TileServer gone;
        closedPort = gone.Port();
    }
    TIdHTTP::SetTestHostRedirect(closedPort);
    Form.RunServerParameterStep();
    EXPECT_EQ(LabelText(Form, "LabelSTXT"), "Loading server parameters...finished");
    EXPECT_EQ(LocalCopy(), GoodServerParams);
    EXPECT_FALSE(ServerParamsLoaded);
}

// The window waits for the request: a server that is slow to answer, or
// answers at 2 bytes a second, ends it within a few seconds (here shortened)
// instead of holding the window.
class SlowServerParamsTest : public ServerParamsTest,
                             public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Replies, SlowServerParamsTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Trickling" : "Late"); });

// No time is measured. The reply would be usable if it arrived whole, so the untouched local copy
// proves that the request was cut off. The trickling body has 18 bytes, about 9 seconds in all;
// since some data keeps arriving, a limit on the wait for each piece would not be enough.
TEST_P(SlowServerParamsTest, RequestEndsFinishedWithinItsBound)
{
    const bool trickling = GetParam();
    Server.SetScript([trickling](const test_support::HttpRequest&) {
        test_support::HttpReply reply;
        reply.Body = "x,x,x,x,x,x,x,99\r\n";
        if (trickling)
            reply.TrickleInterval = std::chrono::milliseconds(500);
        else
            reply.Delay = std::chrono::seconds(10);
        return reply;
    });
    // The shortened bounds must stay in scope while the request runs.
    const test_support::ShortTimeBounds bounds(100);
    Form.RunServerParameterStep();
    EXPECT_EQ(LabelText(Form, "LabelSTXT"), "Loading server parameters...finished");
    EXPECT_EQ(LocalCopy(), GoodServerParams);
    EXPECT_FALSE(ServerParamsLoaded);
}

// A reply that is good but cannot be stored raises an exception out of the step, unlike a failed
// request, which ends quietly. The flag must stay down so that a later start can try again, and
// the label keeps its opening text because the closing word is never reached.
TEST_F(ServerParamsTest, FailedStoreEscapesAndKeepsTheFlagDown)
{
    Answer(200, "x,x,x,x,x,x,x,99");
    // The ini folder replaced by a file: nothing can be created inside it, even as root.
    ASSERT_TRUE(QDir(QString::fromStdString(Folder() + "ini")).removeRecursively());
    // With a plain file named "ini" in the path, creating the parameter file fails with "Not a
    // directory", whatever rights the test runs with.
    WriteFileAtomically(Folder() + "ini", "not a folder");
    try {
        Form.RunServerParameterStep();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Cannot create file " + ServerParamPath() + ": Not a directory");
    }
    EXPECT_FALSE(ServerParamsLoaded);
    EXPECT_EQ(LabelText(Form, "LabelSTXT"), "Loading server parameters...");
    EXPECT_EQ(Form.LogLines().back(), "Loading server parameters...please wait...");
}

} // namespace
