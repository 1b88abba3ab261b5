#include "JobTestSupport.h"

#include "Guard.h"

#include <unistd.h>

namespace {

using test_support::HttpReply;
using test_support::HttpRequest;

// The server-parameter step comes before the inputs are read: a start that
// the inputs refuse has still fetched the file and read its tile version.
TEST_F(JobTest, ServerParametersAreFetchedAndReadBeforeTheInputChecks)
{
    ServerParamsLoaded = false;
    Server.SetScript([](const HttpRequest& request) {
        HttpReply reply = HttpReply::Tile(request);
        if (request.Path == "/s/s.txt")
            reply.Body = "a,b,c,d,e,f,g,21\r\n";
        return reply;
    });
    Enter({});
    Set("Edit6", "");
    Form->BitBtn1Click();

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Please select path to save images.");
    EXPECT_EQ(LogLines().back(), "Loading server parameters...please wait...");
    EXPECT_EQ(LabelText(*Form, "LabelSTXT"), "Loading server parameters...OK");
    EXPECT_TRUE(ServerParamsLoaded);
    EXPECT_EQ(ReadWholeFile(ServerParamPath()), "a,b,c,d,e,f,g,21\r\n");
    EXPECT_EQ(Form->TileVersion, "21");
    EXPECT_EQ(Form->UrlSuffix, ".jpeg?g=20") << "the tile addresses keep the version of the window's start-up";
}

// Every click reads the proxy settings and the pause again, a Stop click too.
TEST_F(JobTest, DownloadAndStopClicksReadTheSettingsAgain)
{
    WriteConfig("[IniParas]\r\nSleepSeconds=1\r\n");
    Enter({.Threads = "1"});
    Form->BitBtn1Click();
    ASSERT_EQ(Caption(), "Stop");
    EXPECT_EQ(Form->SleepSeconds, 1);
    EXPECT_FALSE(Form->UseProxy);

    WriteConfig("[IniParas]\r\nSleepSeconds=7\r\n[Proxy]\r\nUseProxy=1\r\nProxyServer=proxy.lan\r\nProxyPort=3128\r\n"
                "ProxyUsername=bob\r\nProxyPassword=pw\r\n");
    Form->BitBtn1Click();
    EXPECT_EQ(Caption(), "Stop");
    EXPECT_EQ(LogLines().back(), "Thread1will be terminated by user. please wait...");
    EXPECT_EQ(Form->SleepSeconds, 7);
    const TProxySettings proxy = Form->GetProxySettings();
    EXPECT_TRUE(proxy.UseProxy);
    EXPECT_EQ(proxy.ProxyServer, "proxy.lan");
    EXPECT_EQ(proxy.ProxyPort, "3128");
    EXPECT_EQ(proxy.ProxyUsername, "bob");
    EXPECT_EQ(proxy.ProxyPassword, "pw");
    WaitForFinished();
}

// A settings file that cannot be read does not keep a Stop click from its
// work: every worker gets its request and its Stop line, then the error box.
TEST_F(JobTest, StopStopsWhenTheSettingsCannotBeRead)
{
    Server.SetScript([](const HttpRequest& request) {
        HttpReply reply = HttpReply::Tile(request);
        reply.Delay = std::chrono::milliseconds(200);
        return reply;
    });
    Enter({.Zoom = "3", .Threads = "2"});
    Form->BitBtn1Click();
    ASSERT_EQ(Caption(), "Stop");
    ASSERT_EQ(truncate(ConfigPath().c_str(), static_cast<off_t>(MaxSettingsFileBytes) + 1), 0);
    std::vector<std::string> logAtBox;
    SetMessageBoxRecorder([&](const TMessageBoxRecord& box) {
        Boxes.push_back(box);
        logAtBox = LogLines();
    });
    RunGuarded([this] { Form->BitBtn1Click(); });

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_TRUE(Boxes[0].Text.starts_with("Cannot open file " + ConfigPath() + ": File too large")) << Boxes[0].Text;
    ASSERT_GE(logAtBox.size(), 2u);
    EXPECT_EQ(logAtBox[logAtBox.size() - 2], "Thread1will be terminated by user. please wait...");
    EXPECT_EQ(logAtBox.back(), "Thread2will be terminated by user. please wait...");
    WaitForFinished();
    EXPECT_LT(Server.RequestCount(), 64u) << "the workers ended before their last tiles";
}

// A resumed start whose log file cannot be read fails after the caption
// became "Stop": the error box, then the button is back at "Download" with no job.
TEST_F(JobTest, ResumedStartWhoseLogCannotBeReadIsUndone)
{
    const TJobInputs job{.Left = "10", .Right = "10", .Top = "10", .Bottom = "10", .Threads = "1"};
    RunJob(job);
    const QString log = QString::fromStdString(SaveFolder() + "Job_log.txt");
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QDir().mkdir(log));
    const size_t requests = Server.RequestCount();
    Boxes.clear();
    Enter(job);
    Control<QPushButton>(*Form, "BitBtn1")->click();

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].Text.starts_with("Cannot open file " + SaveFolder() + "Job_log.txt")) << Boxes[0].Text;
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Caption(), "Download");
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_TRUE(std::all_of(DownThreads.begin(), DownThreads.end(), [](auto* w) { return w == nullptr; }));
    EXPECT_EQ(Server.RequestCount(), requests);
}

// The resume decision of one click does not carry over to the next.
TEST_F(JobTest, JobAfterAResumedOneIsNewWhenItsInputsDiffer)
{
    const TJobInputs job{.Left = "10", .Right = "10", .Top = "10", .Bottom = "10", .Threads = "1"};
    RunJob(job);
    RunJob(job);
    ASSERT_TRUE(ResumeJob);
    TJobInputs other = job;
    other.Left = other.Right = "11";
    RunJob(other);
    EXPECT_FALSE(ResumeJob);
    EXPECT_EQ(FileLines(SaveFolder() + "Job.tsln").at(1), "LeftLongitude=11");
    EXPECT_EQ(LogLines().at(1), "Log begin...");
}

// The tile folder is made after the project and list files, which stay when
// it cannot be made.
TEST_F(JobTest, TileFolderThatCannotBeMadeRefusesTheStart)
{
    WriteFileAtomically(SaveFolder() + "Job", "a file in the folder's place");
    Enter({});
    Form->BitBtn1Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Create directory " + SaveFolder() + "Job/ Failed.");
    EXPECT_EQ(Caption(), "Download");
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_TRUE(FileExists(SaveFolder() + "Job.tsln"));
    EXPECT_TRUE(FileExists(SaveFolder() + "Job_list.txt"));
    EXPECT_FALSE(FileExists(SaveFolder() + "Job_log.txt"));
    EXPECT_EQ(Server.RequestCount(), 0u);
}

struct BoundsCase {
    const char* name;
    TJobInputs inputs;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class JobBounds : public JobTest, public testing::WithParamInterface<BoundsCase> {};

// Each bound of the four range tests is a coordinate that passes.
TEST_P(JobBounds, EdgesOfTheRangesStartAJob)
{
    RunJob(GetParam().inputs);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Download finished!");
}

INSTANTIATE_TEST_SUITE_P(
    Edges, JobBounds,
    testing::Values(
        BoundsCase{"WholeMap", {.Left = "-180", .Right = "180", .Top = "85", .Bottom = "-85", .Threads = "1"}},
        BoundsCase{"SouthWestCorner", {.Left = "-180", .Right = "-180", .Top = "-85", .Bottom = "-85", .Threads = "1"}},
        BoundsCase{"NorthEastCorner", {.Left = "180", .Right = "180", .Top = "85", .Bottom = "85", .Threads = "1"}}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

struct TileVersionCase {
    const char* name;
    std::string version;
};

void PrintTo(const TileVersionCase& c, std::ostream* os) { *os << c.name; }

class UnsendableTileVersion : public JobTest, public testing::WithParamInterface<TileVersionCase> {};

// The HTTP layer refuses every tile request whose address holds such a byte:
// the start refuses at once and leaves no job behind.
TEST_P(UnsendableTileVersion, IsRefusedBeforeAnyJobFile)
{
    WriteServerParams("a,b,c,d,e,f,g," + GetParam().version + ",i\r\n");
    OpenWindow();
    ASSERT_EQ(Form->UrlSuffix, ".jpeg?g=" + GetParam().version);
    Boxes.clear();
    Enter({});
    Form->BitBtn1Click();

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "The tile version read from " + ServerParamPath() +
                                 " at the program's start holds a blank or a control character, which no tile "
                                 "request can carry. "
                                 "Please correct ini/s.txt and start the program again.");
    EXPECT_EQ(Caption(), "Download");
    EXPECT_FALSE(Form->Timer1->isActive());
    EXPECT_TRUE(std::all_of(DownThreads.begin(), DownThreads.end(), [](auto* w) { return w == nullptr; }));
    EXPECT_TRUE(QDir(QString::fromStdString(SaveFolder())).entryList(QDir::AllEntries | QDir::Hidden |
                                                                     QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(Server.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UnsendableTileVersion,
    testing::Values(TileVersionCase{"InnerBlank", "2 0"}, TileVersionCase{"LeadingBlank", " 20"},
                    TileVersionCase{"Tab", "20\t"}, TileVersionCase{"Nul", std::string("2\0" "0", 3)},
                    TileVersionCase{"Escape", "\x1b" "20"}, TileVersionCase{"Delete", "20\x7f"}),
    [](const testing::TestParamInfo<TileVersionCase>& info) { return std::string(info.param.name); });

// Only what no request can carry is refused: an empty version, or bytes
// beyond ASCII, still start the job.
TEST_F(JobTest, TileVersionWithoutBlankOrControlStartsTheJob)
{
    for (const std::string version : {"", "\xc3\xa9"}) {
        WriteServerParams("a,b,c,d,e,f,g," + version + ",i\r\n");
        OpenWindow();
        RunJob({.Threads = "1", .Project = "Job" + std::to_string(version.size())});
        ASSERT_FALSE(TileRequests().empty());
        EXPECT_TRUE(TileRequests().back().ends_with(".jpeg?g=" + version)) << TileRequests().back();
    }
}

} // namespace
