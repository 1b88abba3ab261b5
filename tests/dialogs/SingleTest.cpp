/*
 * Drives the single-tile dialog through its own edits and buttons and checks what comes out: the
 * requests at a local tile server, the files in a temporary folder and the recorded message boxes.
 * The fixture puts a known tile version into the main form and points the HTTP layer's host
 * redirect at the local server. Download fills the four edits and clicks; a test then compares
 * requests, folder content and boxes. The proxy test switches the redirect off and lets the same
 * server act as the proxy.
 */
#include "Commonfunc.h"
#include "DialogTestSupport.h"
#include "FileIO.h"
#include "IdHTTP.h"
#include "TileServer.h"
#include "single.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::TileServer;

class SingleTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(Temp.isValid());
        Folder = Temp.path().toStdString();
        Form1->TileVersion = "42";
        TIdHTTP::SetTestHostRedirect(Server.Port());
    }

    void TearDown() override {
        // The redirect is static in TIdHTTP, so without this reset it would reach into later tests
        // and point at a server that is gone.
        TIdHTTP::SetTestHostRedirect(0);
        DialogTest::TearDown();
    }

    // Takes all values as text, so a test can type what is no number. The tests read the results
    // as soon as click() returns, which holds only while the dialog finishes its download within
    // the click.
    void Download(const AnsiString& x, const AnsiString& y, const AnsiString& zoom,
                  const AnsiString& folder) {
        SetText(Dialog, "Edit1", x);
        SetText(Dialog, "Edit2", y);
        SetText(Dialog, "Edit3", zoom);
        SetText(Dialog, "Edit6", folder);
        Dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    }

    QStringList FolderEntries() const {
        // Hidden entries count too, so a temporary file left beside the image would fail the
        // comparisons.
        return QDir(Temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static AnsiString TilePath(const AnsiString& key, const AnsiString& version) {
        return "/tiles/h" + key + ".jpeg?g=" + version;
    }

    TileServer Server;
    QTemporaryDir Temp;
    AnsiString Folder;
    TfrmSingle Dialog;
};

TEST_F(SingleTest, SavesTheTileOfMirrorOneWithTheCurrentTileVersion) {
    Download("5", "7", "3", Folder);

    const AnsiString key = TileToKey(5, 7, 3);
    ASSERT_EQ(Server.RequestCount(), 1u);
    const HttpRequest request = Server.Requests()[0];
    EXPECT_EQ(request.Path, TilePath(key, "42"));
    EXPECT_EQ(request.Host, AnsiString("h1") + TileHostDomain);
    EXPECT_EQ(ReadWholeFile(Folder + "/5_7.jpg"), "tile " + TilePath(key, "42"));
    EXPECT_EQ(MessageTexts(), std::vector<AnsiString>{"Image is saved to " + Folder + "/"});
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("5_7.jpg")});
}

TEST_F(SingleTest, TakesTheTileVersionAtTheClick) {
    Download("1", "1", "2", Folder);
    Form1->TileVersion = "43";
    // The same folder with a slash at its end has to give the same message, with one slash and not
    // two.
    Download("1", "1", "2", Folder + "/");

    ASSERT_EQ(Server.RequestCount(), 2u);
    EXPECT_EQ(Server.Requests()[1].Path, TilePath(TileToKey(1, 1, 2), "43"));
    EXPECT_EQ(MessageTexts()[1], "Image is saved to " + Folder + "/");
}

TEST_F(SingleTest, ColumnBeyondTheGridFetchesItsWrappedTileUnderTheTypedName) {
    // Zoom 2 has four columns, 0 to 3, so 7 wraps to 7 - 4 = 3 in the key, while the file name
    // keeps the typed 7.
    Download("7", "1", "2", Folder); // 2^2 + 3
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_EQ(Server.Requests()[0].Path, TilePath(TileToKey(3, 1, 2), "42"));
    EXPECT_TRUE(FileExists(Folder + "/7_1.jpg"));
}

TEST_F(SingleTest, ZoomZeroSendsAnEmptyKey) {
    Download("0", "0", "0", Folder);
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_EQ(Server.Requests()[0].Path, "/tiles/h.jpeg?g=42");
}

TEST_F(SingleTest, AZoomAboveTheProgramsRangeIsRefusedBeforeAnyRequest) {
    // The first value still fits a 32-bit int, so it passes the conversion and only a range check
    // can refuse it; 26 is the first value past the limit.
    for (const AnsiString zoom : {"2147483647", "26"}) {
        Boxes.clear();
        Download("1", "1", zoom, Folder);
        EXPECT_EQ(MessageTexts(), std::vector<AnsiString>{"Zoom level should not be more than 25."})
            << zoom;
    }
    EXPECT_EQ(Server.RequestCount(), 0u);
    EXPECT_TRUE(FolderEntries().isEmpty());

    Download("1", "1", "25", Folder);
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_EQ(Server.Requests()[0].Path, TilePath(TileToKey(1, 1, 25), "42"));
}

TEST_F(SingleTest, FailedRequestsLeaveNoFileAndKeepAnOldOne) {
    Server.SetScript([](const HttpRequest&) { return HttpReply::WithStatus(404, "Not Found"); });
    Download("5", "7", "3", Folder);
    EXPECT_EQ(MessageTexts(), std::vector<AnsiString>{"Failed to get the image."});
    EXPECT_TRUE(FolderEntries().isEmpty());

    WriteFileAtomically(Folder + "/5_7.jpg", "old");
    Server.SetScript([](const HttpRequest&) { return HttpReply::ConnectionReset(); });
    Download("5", "7", "3", Folder);
    // The box of the 404 is still in the list, so the newest one is compared.
    EXPECT_EQ(MessageTexts().back(), "Failed to get the image.");
    EXPECT_EQ(ReadWholeFile(Folder + "/5_7.jpg"), "old");
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("5_7.jpg")});
}

TEST_F(SingleTest, ReplacesAnExistingFile) {
    WriteFileAtomically(Folder + "/2_3.jpg", "old");
    Download("2", "3", "4", Folder);
    EXPECT_EQ(ReadWholeFile(Folder + "/2_3.jpg"), "tile " + TilePath(TileToKey(2, 3, 4), "42"));
}

// The numbers are read before the folder is looked at, so an empty folder
// does not hide the conversion error.
TEST_F(SingleTest, DesignTextsEndInTheConversionErrorBoxWithoutARequest) {
    for (const AnsiString& folder : {Folder, AnsiString()}) {
        Boxes.clear();
        // Only the folder is set: the number edits keep their design text, which the message
        // quotes as 'X'.
        SetText(Dialog, "Edit6", folder);
        Dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        ASSERT_EQ(Boxes.size(), 1u) << "folder '" << folder << "'";
        EXPECT_TRUE(Boxes[0].ErrorIcon);
        EXPECT_EQ(Boxes[0].Text, "'X' is not a valid integer value") << "folder '" << folder << "'";
    }
    EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(SingleTest, FolderProblemsAreReportedBeforeAnyRequest) {
    Download("1", "1", "1", "");
    // The parent is absent as well, and the dialog creates one level at most; compare
    // CreatesAMissingFolderOfOneLevel.
    const AnsiString twoLevels = Folder + "/missing/deeper";
    Download("1", "1", "1", twoLevels);
    EXPECT_EQ(MessageTexts(), (std::vector<AnsiString>{"Please select path to save images.",
                                                       "Create directory " + twoLevels + " Failed."}));
    EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(SingleTest, CreatesAMissingFolderOfOneLevel) {
    const AnsiString oneLevel = Folder + "/new";
    Download("1", "2", "3", oneLevel);
    EXPECT_EQ(MessageTexts(), std::vector<AnsiString>{"Image is saved to " + oneLevel + "/"});
    EXPECT_TRUE(FileExists(oneLevel + "/1_2.jpg"));
}

TEST_F(SingleTest, GoesThroughTheMainWindowsProxyWithItsCredentials) {
    // With the redirect off, the request can reach the server only by way of the proxy settings
    // below.
    TIdHTTP::SetTestHostRedirect(0);
    Server.RequireProxyCredentials("anna", "s3cret");
    Form1->UseProxy = true;
    Form1->ProxyServer = "127.0.0.1";
    Form1->ProxyPort = std::to_string(Server.Port());
    Form1->ProxyUsername = "anna";
    Form1->ProxyPassword = "s3cret";

    Download("5", "7", "3", Folder);

    ASSERT_EQ(Server.RequestCount(), 1u);
    // A client sends a proxy the absolute URL, so the target carries the tile host that the direct
    // requests name in their Host header.
    EXPECT_EQ(Server.Requests()[0].Target,
              AnsiString("http://h1") + TileHostDomain + TilePath(TileToKey(5, 7, 3), "42"));
    EXPECT_EQ(MessageTexts(), std::vector<AnsiString>{"Image is saved to " + Folder + "/"});
}

TEST_F(SingleTest, AProxyPortThatIsNoNumberEndsInTheErrorBox) {
    Form1->UseProxy = true;
    Form1->ProxyServer = "127.0.0.1";
    Form1->ProxyPort = "eighty";
    Download("5", "7", "3", Folder);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    // The port stays text in the main form until the click converts it, so the mistake shows up
    // here, before any traffic.
    EXPECT_EQ(Boxes[0].Text, "'eighty' is not a valid integer value");
    EXPECT_EQ(Server.RequestCount(), 0u);
    EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(SingleTest, FolderButtonTakesTheChosenFolderAndKeepsTheTextOnCancel) {
    QPushButton* browse = Dialog.findChild<QPushButton*>(QStringLiteral("Button2"));
    BrowseAnswer = "/chosen/folder";
    browse->click();
    EXPECT_EQ(TextOf(Dialog, "Edit6"), "/chosen/folder");
    // An empty answer stands for a cancelled choice; the two prompts below show that the dialog
    // did ask both times.
    BrowseAnswer = "";
    browse->click();
    EXPECT_EQ(TextOf(Dialog, "Edit6"), "/chosen/folder");
    EXPECT_EQ(BrowsePrompts, (std::vector<AnsiString>{"Select path to save", "Select path to save"}));
}

} // namespace
