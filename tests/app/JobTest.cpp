/*
 * Drives the main window through whole download jobs and checks what they leave behind: message
 * boxes, the button caption, the log, the project, list and tile files, and the requests that
 * reached the loopback server. A test fills the inputs, clicks BitBtn1 and pumps the event loop
 * until the closing box appears; the same button stops a running job. Several tests run twice on
 * one save folder, since the stored project file decides whether the second run resumes. Message
 * boxes and recorded requests outlive a run within a test, so boxes are cleared before a new wait
 * and request counts are totals.
 */
#include "JobTestSupport.h"

#include "CommaNumericLocale.h"
#include "Commonfunc.h"
#include "Guard.h"
#include "ListFile.h"
#include "SmallDisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <set>

namespace {

using test_support::HttpReply;
using test_support::HttpRequest;

TEST_F(JobTest, SmallJobRunsFromClickToFinishedWithItsFiles)
{
    RunJob({});

    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Download finished!");

    // Worker 1 takes tiles 2 and 4, worker 2 tiles 1 and 3 of the walk
    // (0,0) (0,1) (1,0) (1,1); a row of 0 is never stored.
    const std::vector<std::string> project = FileLines(SaveFolder() + "Job.tsln");
    // T1X to T2Y hold the last tile of each worker: worker 1 ended with tile 4, (1,1), and worker
    // 2 with tile 3, (1,0), whose row 0 leaves T2Y empty. The keys of the six unused workers are
    // written too, without values.
    const std::vector<std::string> expected{
        "[AREA]", "LeftLongitude=-170", "RightLongitude=170", "TopLatitude=80", "BottomLatitude=-80", "",
        "[Zoom]", "Zoom=1", "",
        "[XY]", "MinX=0", "MinY=0", "MaxX=1", "MaxY=1", "",
        "[THREADS]", "ThreadCount=2", "T1X=1", "T1Y=1", "T2X=1", "T2Y=", "T3X=", "T3Y=", "T4X=", "T4Y=",
        "T5X=", "T5Y=", "T6X=", "T6Y=", "T7X=", "T7Y=", "T8X=", "T8Y=", ""};
    EXPECT_EQ(project, expected);
    // FileLines drops the line ends, so the CRLF is checked on the raw bytes.
    EXPECT_EQ(ReadWholeFile(SaveFolder() + "Job.tsln").substr(0, 8), "[AREA]\r\n");

    const std::vector<std::string> list = FileLines(SaveFolder() + "Job_list.txt");
    // One heading line and four tiles, so tile n of the walk stands at index n.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[1], ListFileLine(0, 0, 1));
    EXPECT_EQ(list[4], ListFileLine(1, 1, 1));

    for (const auto& [x, y] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
        const std::string body = ReadWholeFile(SaveFolder() + "Job/" + TileFileName(x, y));
        // The server puts the request path into the tile body, so this shows that each file holds
        // the answer to its own tile's request and not a neighbour's.
        EXPECT_EQ(body, "tile /tiles/h" + TileToKey(x, y, 1) + ".jpeg?g=20");
    }

    const std::vector<std::string> log = FileLines(SaveFolder() + "Job_log.txt");
    EXPECT_EQ(log, LogLines());
    // 31 head lines, one line for each of 4 tiles, one finish line for each of 2 workers and 7
    // closing lines. The fixed indexes below and the slices at both ends rely on this layout.
    ASSERT_GE(log.size(), 31u + 4 + 2 + 7);
    EXPECT_EQ(log[0], "Project: " + SaveFolder() + "Job.tsln");
    EXPECT_EQ(log[1], "Log begin...");
    EXPECT_EQ(log[2].rfind("Now time is:", 0), 0u);
    EXPECT_EQ(log[4], "Left Longitude  input= -170");
    EXPECT_EQ(log[9], "MinX = 0");
    // The input edges of -170 and 80 lie inside tiles, and the download covers whole tiles. At
    // zoom 1 the 2 by 2 tiles span the whole map, hence -180 to 180 and the Mercator limit of
    // about 85.05.
    EXPECT_EQ(log[14], "Left Longitude  download=-180");
    EXPECT_EQ(log[15], "Right Longitude download=180");
    // A prefix match leaves the last digits of the printed latitude open.
    EXPECT_EQ(log[16].rfind("Top Latitude    download=85.05112877980", 0), 0u) << log[16];
    EXPECT_EQ(log[17], "Bottom Latitude download=-85.0511287798066");
    EXPECT_EQ(log[19], "All images' scope information are saved to " + SaveFolder() + "Job_list.txt");
    EXPECT_EQ(log[21], "Total count of images would be downloaded: 4");
    EXPECT_EQ(log[23], "Download threads count: 2");
    EXPECT_EQ(log[25], "Zoom level: 1");
    EXPECT_EQ(log[27], "path: " + SaveFolder());
    EXPECT_EQ(log[29], "Start downloading...");
    EXPECT_EQ(log[30], "--------------------------------");
    // The workers run side by side and their lines may interleave in any order, so they are looked
    // up in a set instead of being compared by position.
    const std::set<std::string> workerLines(log.begin() + 31, log.end() - 7);
    EXPECT_TRUE(workerLines.count("Thread2:seq=1, file=0-0.jpg  ->ok!"));
    EXPECT_TRUE(workerLines.count("Thread1:seq=4, file=1-1.jpg  ->ok!"));
    EXPECT_TRUE(workerLines.count("Thread1 Finished."));
    EXPECT_TRUE(workerLines.count("Thread2 Finished."));
    const std::vector<std::string> closing(log.end() - 7, log.end());
    EXPECT_EQ(closing[1], "--------------------------------");
    EXPECT_EQ(closing[2], "Download Finished.");
    EXPECT_EQ(closing[6], "Log file has been saved to " + SaveFolder() + "Job_log.txt");

    EXPECT_EQ(LabelText(*Form, "Label14"), "MinX=0,MinY=0,MaxX=1,MaxY=1");
    EXPECT_EQ(LabelText(*Form, "Label15"), "Total images: 4");
    // At completion the worker slots must be empty again; a later run fills them anew.
    EXPECT_TRUE(std::all_of(DownThreads.begin(), DownThreads.end(), [](auto* w) { return w == nullptr; }));
}

TEST_F(JobTest, ProxyHeadMasksThePasswordAndWorkersUseTheProxy)
{
    Server.RequireProxyCredentials("ann", "s3cret pass");
    WriteConfig("[IniParas]\r\nSleepSeconds=0\r\n[Proxy]\r\nUseProxy=1\r\nProxyServer=127.0.0.1\r\n"
                "ProxyPort=" + std::to_string(Server.Port()) + "\r\nProxyUsername=ann\r\nProxyPassword=s3cret pass\r\n");
    // With the redirect off, the tile hosts are no longer mapped to the loopback server. Requests
    // can then reach it only through the configured proxy, which is what the count of 4 below
    // shows.
    TIdHTTP::SetTestHostRedirect(0);
    RunJob({.Threads = "1"});

    const std::string log = ReadWholeFile(SaveFolder() + "Job_log.txt");
    // The search covers the whole log text, so the password may not turn up in a later line
    // either, such as an error message.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    const std::vector<std::string> lines = FileLines(SaveFolder() + "Job_log.txt");
    // The proxy block takes six lines, 4 to 9, the blank one included. It pushes the rest of the
    // head down, so the dashes that stand at index 30 without a proxy are at 36 here.
    const std::vector<std::string> proxyLines(lines.begin() + 4, lines.begin() + 10);
    const std::vector<std::string> expected{"Using Proxy:", "Proxy Server:127.0.0.1",
                                            "Proxy Port:" + std::to_string(Server.Port()), "ProxyUsername:ann",
                                            "ProxyPassword:********", ""};
    EXPECT_EQ(proxyLines, expected);
    EXPECT_EQ(lines[36], "--------------------------------");
    EXPECT_EQ(Server.RequestCount(), 4u);
    EXPECT_EQ(ReadWholeFile(SaveFolder() + "Job/0_0.jpg").substr(0, 5), "tile ");
}

// One input set that must be refused. Fields left out of inputs keep the defaults of TJobInputs,
// which form a valid job, so a case names just what it breaks.
struct RefusalCase {
    const char* name;
    TJobInputs inputs;
    std::string message;
};

// GoogleTest finds this function through the namespace of its argument and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class JobRefusals : public JobTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(JobRefusals, RefuseWithTheirMessageAndWriteNothing)
{
    Enter(GetParam().inputs);
    Form->BitBtn1Click();
    // A single box means the checks stop at the first broken rule, even where a case breaks
    // several.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, GetParam().message);
    // A refused input is a plain message; the error icon belongs to failures such as the read-only
    // project file further down.
    EXPECT_FALSE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Caption(), "Download");
    EXPECT_FALSE(FileExists(SaveFolder() + "Job.tsln"));
    EXPECT_FALSE(FileExists(SaveFolder() + "Job_list.txt"));
    EXPECT_EQ(Server.RequestCount(), 0u);
}

// The cases also fix the order of the checks. RangeBeforeOrder has Left 10 beyond Right 5 as well
// as Top 90, and the range message wins. RightBeyond180 likewise puts -181 west of the default
// Left of -170, yet reports the range. TooManyTiles asks for nearly 2^25 columns by 2^25 rows,
// about 10^15 tiles, far beyond a 32-bit count.
INSTANTIATE_TEST_SUITE_P(
    Inputs, JobRefusals,
    testing::Values(
        RefusalCase{"LeftBeyond180", {.Left = "180.5"}, "Left Longitude should be between -180 and 180."},
        RefusalCase{"LeftBelow180", {.Left = "-180.5"}, "Left Longitude should be between -180 and 180."},
        RefusalCase{"RightAbove180", {.Right = "180.5"}, "Right Longitude should be between -180 and 180."},
        RefusalCase{"TopBelow85", {.Top = "-85.5"}, "Top Latitude should be between -85 and 85."},
        RefusalCase{"BottomAbove85", {.Bottom = "85.5"}, "Bottom Latitude should be between -85 and 85."},
        RefusalCase{"RightBeyond180", {.Right = "-181"}, "Right Longitude should be between -180 and 180."},
        RefusalCase{"RangeBeforeOrder", {.Left = "10", .Right = "5", .Top = "90"},
                    "Top Latitude should be between -85 and 85."},
        RefusalCase{"BottomBeyond85", {.Bottom = "-85.5"}, "Bottom Latitude should be between -85 and 85."},
        RefusalCase{"LeftOfRight", {.Left = "10", .Right = "5"}, "Left Longitude should less than Right Longitude!"},
        RefusalCase{"TopBelowBottom", {.Top = "-10", .Bottom = "10"}, "Bottom Latitude should less than Top Latitude!"},
        RefusalCase{"NoNumber", {.Top = "north"}, "Longitude or latitude input error!"},
        RefusalCase{"EmptyCoordinate", {.Left = ""}, "Longitude or latitude input error!"},
        RefusalCase{"ZoomAbove25", {.Zoom = "26"}, "Zoom level should be between 1 and 25."},
        RefusalCase{"ZoomZero", {.Zoom = "0"}, "Zoom level should be between 1 and 25."},
        RefusalCase{"ThreadsAbove8", {.Threads = "9"}, "Threads count should not be more than 8."},
        RefusalCase{"TooManyTiles", {.Left = "-180", .Right = "180", .Top = "85", .Bottom = "-85", .Zoom = "25"},
                    "Too many images in one job. Please enter a smaller area or zoom."}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(JobTest, FolderRefusalsNameTheFolderAsTyped)
{
    Enter({});
    Set("Edit6", "");
    Form->BitBtn1Click();
    // The parent folder "missing" does not exist either, and the start does not create the whole
    // chain. The message must repeat the path as typed, without an added separator.
    Set("Edit6", Folder() + "missing/deeper");
    Form->BitBtn1Click();
    // Boxes is not cleared between the two clicks, so it holds both refusals in order.
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Text, "Please select path to save images.");
    EXPECT_EQ(Boxes[1].Text, "Create directory " + Folder() + "missing/deeper Failed.");
    EXPECT_EQ(Caption(), "Download");
}

TEST_F(JobTest, CommaCountsAsPointAndEqualEdgesGiveOneTile)
{
    // "12,5" and "12.5" are the same longitude, and "1,5abc" reads as 1.5 with the letters
    // ignored. Equal edges pass the order checks, and the area shrinks to the one tile that holds
    // the point.
    RunJob({.Left = "12,5", .Right = "12.5", .Top = "1,5abc", .Bottom = "1.5", .Zoom = "3", .Threads = "8"});
    EXPECT_EQ(Form->ThreadCount, 1) << "lowered to the tile total";
    EXPECT_EQ(Server.RequestCount(), 1u);
    const std::vector<std::string> project = FileLines(SaveFolder() + "Job.tsln");
    // The project file keeps the text of the inputs, not the parsed numbers. A later start
    // compares against that text, so a rewritten "12.5" here would break resuming.
    EXPECT_EQ(project[1], "LeftLongitude=12,5");
    EXPECT_EQ(project[3], "TopLatitude=1,5abc");
    // The lowered count is stored, not the 8 that was typed; the LoweredThreadCount case below
    // shows what follows from that.
    EXPECT_EQ(project[16], "ThreadCount=1");
}

// The C library's numeric locale set to a decimal comma for the whole test,
// as on a German desktop, before the main window is made.
class JobUnderCommaLocale : public JobTest {
protected:
    void SetUp() override
    {
        // Without this check a machine that lacks such a locale would run the test under the point
        // and pass without testing anything.
        ASSERT_EQ(Comma.Failure(), "");
        JobTest::SetUp();
    }

    // As a member it is constructed before SetUp runs, so the locale is in force when
    // JobTest::SetUp makes the window, and it outlives TearDown.
    TCommaNumericLocale Comma;
};

// The log's coordinates carry only the regional separator, the list file a
// point, and the project file reads back as written, so the job resumes.
TEST_F(JobUnderCommaLocale, NumbersKeepTheirSeparators)
{
    // Both separators are mixed on purpose, with -0.05 given once each way. At zoom 13 a tile is
    // 360 / 8192 = 0.0439453125 degrees wide, so (180 - 0.05) / 0.0439453125 = 4094.86 falls in
    // column 4094, whose edges are -0.087890625 and -0.0439453125.
    const TJobInputs job{.Left = "-0,05", .Right = "-0.05", .Top = "51.52", .Bottom = "51,52", .Zoom = "13", .Threads = "1"};
    RunJob(job);

    const std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), 31u);
    const std::vector<std::string> head(log.begin() + 4, log.begin() + 18);
    const std::vector<std::string> expectedHead{
        "Left Longitude  input= -0,05", "Right Longitude input= -0.05", "Top Latitude    input= 51.52",
        "Bottom Latitude input= 51,52", "", "MinX = 4094", "MinY = 5468", "MaxX = 4094", "MaxY = 5468", "",
        "Left Longitude  download=-0.087890625", "Right Longitude download=-0.0439453125",
        "Top Latitude    download=51.5360856017847", "Bottom Latitude download=51.5087424588033"};
    EXPECT_EQ(head, expectedHead);
    EXPECT_EQ(log[21], "Total count of images would be downloaded: 1");
    EXPECT_EQ(log[25], "Zoom level: 13");

    const std::vector<std::string> list = FileLines(SaveFolder() + "Job_list.txt");
    ASSERT_EQ(list.size(), 2u);
    // A decimal comma here would betray that the list was formatted through the C library's
    // locale.
    EXPECT_EQ(list[1], "4094_5468.jpg:    -0.08789062500000    -0.04394531250000    51.53608560178475    51.50874245880334");

    const std::vector<std::string> project = FileLines(SaveFolder() + "Job.tsln");
    const std::vector<std::string> expectedProject{
        "[AREA]", "LeftLongitude=-0,05", "RightLongitude=-0.05", "TopLatitude=51.52", "BottomLatitude=51,52", "",
        "[Zoom]", "Zoom=13", "",
        "[XY]", "MinX=4094", "MinY=5468", "MaxX=4094", "MaxY=5468", "",
        "[THREADS]", "ThreadCount=1", "T1X=4094", "T1Y=5468", "T2X=", "T2Y=", "T3X=", "T3Y=", "T4X=", "T4Y=",
        "T5X=", "T5Y=", "T6X=", "T6Y=", "T7X=", "T7Y=", "T8X=", "T8Y=", ""};
    EXPECT_EQ(project, expectedProject);

    // The second run reads the numbers of the first back from Job.tsln. The count stays at 1
    // because it covers both runs.
    RunJob(job);
    EXPECT_TRUE(ResumeJob);
    EXPECT_EQ(Server.RequestCount(), 1u) << "the stored position skips the finished tile";
}

// What one typed project name must turn into. The input reaches Edit11 unchanged, and the other
// fields are names relative to the save folder.
struct NameCase {
    const char* name;
    std::string input;
    std::string projectFile;
    std::string logFile;
    std::string tileFolder;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ProjectNames : public JobTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ProjectNames, FilesAreNamedFromTheProjectName)
{
    const NameCase& c = GetParam();
    // Equal edges give a single tile, which keeps these runs short; only the names matter here.
    RunJob({.Left = "1", .Right = "1", .Top = "1", .Bottom = "1", .Threads = "1", .Project = c.input});
    EXPECT_EQ(Form->ProjectFileName, c.projectFile);
    EXPECT_EQ(Form->LogFileName, c.logFile);
    EXPECT_TRUE(FileExists(SaveFolder() + c.projectFile));
    EXPECT_TRUE(FileExists(SaveFolder() + c.logFile));
    EXPECT_TRUE(DirectoryExists(SaveFolder() + c.tileFolder));
}

// Just the exact lower-case ".tsln" counts as the extension and is cut off before the other names
// are built. "Job.TSLN" and "Job.txt" are taken as whole names, so they get a second extension and
// a tile folder with a dot in it.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProjectNames,
    testing::Values(NameCase{"Plain", "Job", "Job.tsln", "Job_log.txt", "Job"},
                    NameCase{"WithExtension", "Job.tsln", "Job.tsln", "Job_log.txt", "Job"},
                    NameCase{"UpperCaseExtension", "Job.TSLN", "Job.TSLN.tsln", "Job.TSLN_log.txt", "Job.TSLN"},
                    NameCase{"OtherExtension", "Job.txt", "Job.txt.tsln", "Job.txt_log.txt", "Job.txt"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Two starts in one save folder and whether the second continues the first. With
// folderWithoutSeparator the second start gets the folder path without its final slash.
struct ResumeCase {
    const char* name;
    TJobInputs first;
    TJobInputs second;
    bool folderWithoutSeparator;
    bool resumes;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class ResumeDecision : public JobTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeDecision, ContinuesOnlyWhenEveryInputMatches)
{
    const ResumeCase& c = GetParam();
    RunJob(c.first);
    const std::string firstList = ReadWholeFile(SaveFolder() + "Job_list.txt");
    // The first run's closing box would otherwise satisfy WaitForFinished at once, while the
    // second job is still running.
    Boxes.clear();
    Enter(c.second);
    // This has to follow Enter, which writes the save folder into Edit6 again.
    if (c.folderWithoutSeparator)
        Set("Edit6", SaveFolder().substr(0, SaveFolder().size() - 1));
    Form->BitBtn1Click();
    // The decision is made inside the click, so it can be read before the job has finished.
    EXPECT_EQ(ResumeJob, c.resumes);
    WaitForFinished();
    EXPECT_EQ(EditText(*Form, "Edit6"), SaveFolder()) << "the folder input gets its trailing separator";
    const std::vector<std::string> log = LogLines();
    const bool continued = std::find(log.begin(), log.end(), "Log continue...") != log.end();
    EXPECT_EQ(continued, c.resumes);
    if (c.resumes) {
        EXPECT_EQ(ReadWholeFile(SaveFolder() + "Job_list.txt"), firstList) << "a resumed job keeps its list file";
    }
}

// Inputs are compared as text with the stored ones: "12,5" against "12.5" starts anew although the
// number is equal. The default area has 4 tiles, so 8 threads are stored as 4; typing 8 again does
// not match, while typing 4 does. A name typed without its extension starts anew even when it is
// repeated exactly.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ResumeDecision,
    testing::Values(ResumeCase{"SameInputs", {}, {}, false, true},
                    ResumeCase{"FolderGetsItsSeparator", {}, {}, true, true},
                    ResumeCase{"NameWithoutExtension", {.Project = "Job"}, {.Project = "Job"}, false, false},
                    ResumeCase{"CommaAgainstPoint", {.Left = "12,5"}, {.Left = "12.5"}, false, false},
                    ResumeCase{"LoweredThreadCount", {.Threads = "8"}, {.Threads = "8"}, false, false},
                    ResumeCase{"StoredThreadCount", {.Threads = "8"}, {.Threads = "4"}, false, true}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST_F(JobTest, StopThenResumeFetchesExactlyTheRemainingTiles)
{
    // Each worker pauses a second after every tile; the stop lands in a pause.
    // The area keeps clear of column 0 and row 0, whose values are never stored.
    WriteConfig("[IniParas]\r\nSleepSeconds=1\r\n");
    // At zoom 3 a column is 45 degrees wide, so -130 falls in column 1 and 170 in column 7. With
    // rows 3 to 7 that makes 35 tiles for 3 workers, enough to leave a good part undone at the
    // stop.
    const TJobInputs job{.Left = "-130", .Right = "170", .Top = "80", .Bottom = "-40", .Zoom = "3", .Threads = "3"};
    std::set<std::string> expected;
    for (int x = LongitudeToTileX(-130, 3); x <= LongitudeToTileX(170, 3); ++x)
        for (int y = LatitudeToTileY(-40, 3); y <= LatitudeToTileY(80, 3); ++y)
            expected.insert("/tiles/h" + TileToKey(x, y, 3) + ".jpeg?g=20");
    ASSERT_GT(LatitudeToTileY(-40, 3), 0);
    Enter(job);
    Form->BitBtn1Click();
    // Six tiles saved, no fetch in progress: a stop cancels a fetch, whose tile a resume fetches again.
    WaitFor([this] {
        const std::vector<std::string> lines = LogLines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.ends_with("->ok!"); }) >= 6;
    });
    // While a job runs, this same click asks the workers to stop. The three notices are appended
    // during the click, before further events are handled, so they are the last lines of the log.
    Form->BitBtn1Click();
    const std::vector<std::string> afterStop = LogLines();
    const std::vector<std::string> stopLines(afterStop.end() - 3, afterStop.end());
    EXPECT_EQ(stopLines[0], "Thread1will be terminated by user. please wait...");
    EXPECT_EQ(stopLines[2], "Thread3will be terminated by user. please wait...");
    WaitForFinished();
    const size_t firstRun = Server.RequestCount();
    // The resume needs something left to fetch; otherwise the checks below would prove nothing.
    ASSERT_LT(firstRun, expected.size());

    // The pause is needed only to place the stop. The next start reads the new value and runs
    // without it.
    WriteConfig("[IniParas]\r\nSleepSeconds=0\r\n");
    RunJob(job);
    EXPECT_TRUE(ResumeJob);
    const std::vector<std::string> all = TileRequests();
    // The requests of both runs together must be as many as there are tiles and form the same set.
    // The size alone would miss one tile fetched twice in place of another, and the set alone
    // would miss a repeat.
    EXPECT_EQ(all.size(), expected.size()) << "no tile fetched twice";
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expected);
}

TEST_F(JobTest, WorkersWithEmptyProgressKeysStartFromTheirFirstTile)
{
    // Clear of column 0 and row 0: a stored MinX and MinY would name tile 1.
    const TJobInputs job{.Left = "10", .Right = "50", .Top = "60", .Bottom = "10", .Zoom = "3"};
    ASSERT_GT(LongitudeToTileX(10, 3), 0);
    ASSERT_GT(LatitudeToTileY(10, 3), 0);
    RunJob(job);
    const size_t tiles = Server.RequestCount();
    ASSERT_EQ(tiles, 4u);

    // As a job stopped before any worker had finished a tile leaves it.
    TStringList project;
    project.LoadFromFile(SaveFolder() + "Job.tsln");
    for (std::string& line : project.Strings)
        if (line.size() > 3 && line[0] == 'T' && std::isdigit(static_cast<unsigned char>(line[1])))
            line.resize(line.find('=') + 1);
    project.SaveToFile(SaveFolder() + "Job.tsln");

    RunJob(job);
    EXPECT_TRUE(ResumeJob);
    const std::vector<std::string> all = TileRequests();
    // The server's record runs on across both jobs, so the first four requests belong to the first
    // run and the rest to the resumed one.
    const std::set<std::string> first(all.begin(), all.begin() + static_cast<long>(tiles));
    const std::set<std::string> resumed(all.begin() + static_cast<long>(tiles), all.end());
    // Taking the empty keys for a finished position would skip tiles. Falling back to MinX and
    // MinY would do so for tile 1, as if it had been saved already.
    EXPECT_EQ(resumed, first) << "every tile fetched again, tile 1 included";
}

TEST_F(JobTest, OpenedProjectMakesTheNextClickResume)
{
    RunJob({.Threads = "3"});
    // These inputs differ from the stored job in area, zoom, threads and name, so a resume can
    // come only from the values the opened project puts back.
    Enter({.Left = "1", .Zoom = "2", .Threads = "1", .Project = "Other"});
    SetOpenDialogHandler([this](QWidget*, const TOpenDialog&) { return SaveFolder() + "Job.tsln"; });
    Form->LoadParametersfromprojectfilel1Click();
    // The handler captures this test object, so it is removed as soon as the dialog has been
    // answered.
    SetOpenDialogHandler({});
    Boxes.clear();
    Form->BitBtn1Click();
    EXPECT_TRUE(ResumeJob);
    // Three is the stored count; the 1 typed before the project was opened has been replaced.
    EXPECT_EQ(Form->ThreadCount, 3);
    WaitForFinished();
}

TEST_F(JobTest, ThreadCountZeroCompletesAtTheFirstTick)
{
    // Zero passes the input check, which refuses only counts above 8 in the cases here. No worker
    // starts and no tile is fetched, yet the list file is complete with its heading and four
    // tiles.
    RunJob({.Threads = "0"});
    EXPECT_EQ(Server.RequestCount(), 0u);
    EXPECT_EQ(FileLines(SaveFolder() + "Job_list.txt").size(), 5u);
    EXPECT_EQ(FileLines(SaveFolder() + "Job.tsln")[16], "ThreadCount=0");
}

TEST_F(JobTest, FailedSavesAreReportedOnceAndTheJobStillCompletes)
{
    Server.SetScript([](const HttpRequest& request) {
        HttpReply reply = HttpReply::Tile(request);
        // Half a second for each of the 64 tiles keeps the single worker busy for about 32
        // seconds, so the job is still running when the ticks below have passed.
        reply.Delay = std::chrono::milliseconds(500);
        return reply;
    });
    Enter({.Zoom = "3", .Threads = "1"});
    Form->BitBtn1Click();
    // A folder in the place of each file makes every save fail.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(SaveFolder() + "Job.tsln")));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(SaveFolder() + "Job.tsln")));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(SaveFolder() + "Job_log.txt")));
    // The fourth tick is a save tick, as the completion test below uses it. Waiting for nine gives
    // the failures room to repeat, which would show up as extra lines.
    WaitFor([this] { return TimerTicks >= 9; });
    // Stops the job instead of waiting for the remaining tiles; a stopped job ends with the same
    // closing box.
    Form->BitBtn1Click();
    WaitForFinished();

    const std::vector<std::string> log = LogLines();
    const std::string projectFailure = "Error: Unable to write to " + SaveFolder() + "Job.tsln";
    const std::string logFailure = "Error: Cannot create file " + SaveFolder() + "Job_log.txt";
    const auto count = [&log](const std::string& head) {
        return std::count_if(log.begin(), log.end(), [&head](const std::string& line) { return line.starts_with(head); });
    };
    // Once when the periodic saves begin to fail, once more at the completion,
    // after the closing lines.
    EXPECT_EQ(count(projectFailure), 2);
    EXPECT_EQ(count(logFailure), 2);
    ASSERT_GE(log.size(), 3u);
    // The final saves come after the closing lines, the log first and the project second, so their
    // errors are the last two lines in that order.
    EXPECT_EQ(log[log.size() - 3], "Log file has been saved to " + SaveFolder() + "Job_log.txt");
    EXPECT_TRUE(log[log.size() - 2].starts_with(logFailure)) << log[log.size() - 2];
    EXPECT_TRUE(log[log.size() - 1].starts_with(projectFailure)) << log[log.size() - 1];
    EXPECT_EQ(Caption(), "Download");
    EXPECT_EQ(Boxes.back().Text, "Download finished!");
}

TEST_F(JobTest, ResumeWithoutALogFileBeginsTheLogWithTheResumedHead)
{
    // As after a job ended before its first periodic save.
    RunJob({.Threads = "1"});
    ASSERT_TRUE(QFile::remove(QString::fromStdString(SaveFolder() + "Job_log.txt")));
    // The project file still matches the inputs, so the missing log alone does not turn the resume
    // into a new job.
    RunJob({.Threads = "1"});
    EXPECT_TRUE(ResumeJob);
    const std::vector<std::string> log = FileLines(SaveFolder() + "Job_log.txt");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], std::string(44, '-'));
    EXPECT_EQ(log[1], "Log continue...");
    EXPECT_TRUE(log[2].starts_with("Now time is:")) << log[2];
}

TEST_F(JobTest, PeriodicSaveStoresTheLogAsItStoodAndTheProgressOfSavedTiles)
{
    Server.SetScript([](const HttpRequest& request) {
        HttpReply reply = HttpReply::Tile(request);
        // Slow enough that the job outlasts the first periodic save, fast enough that tiles are
        // finished before it.
        reply.Delay = std::chrono::milliseconds(150);
        return reply;
    });
    // Clear of column 0 and row 0, whose 0 is never stored: every save
    // writes both keys of one tile.
    Enter({.Left = "-100", .Bottom = "-60", .Zoom = "3", .Threads = "1"});
    Form->BitBtn1Click();
    const QString logPath = QString::fromStdString(SaveFolder() + "Job_log.txt");
    // The tick alone is not enough: the save runs beside the window, and its file may appear
    // somewhat later.
    WaitFor([&] { return TimerTicks >= 4 && QFile::exists(logPath); });

    // The workers went on appending while the save ran: the file holds the
    // log of the moment the save began, whole lines only.
    const std::vector<std::string> saved = FileLines(logPath.toStdString());
    const std::vector<std::string> window = LogLines();
    ASSERT_GT(saved.size(), 30u);
    ASSERT_LE(saved.size(), window.size());
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), window.begin()));
    const TIniFile project(SaveFolder() + "Job.tsln");
    const AnsiString x = project.ReadString("THREADS", "T1X", "");
    const AnsiString y = project.ReadString("THREADS", "T1Y", "");
    ASSERT_FALSE(x.empty());
    // Stored progress has to name a tile that is already on disk. If it ran ahead of the save, a
    // resume after a crash would skip a tile that was never written.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(SaveFolder() + "Job/" + x + "_" + y + ".jpg")));
}

TEST_F(JobTest, CompletionWaitsForTheRunningPeriodicSaveAndSavesTheLogAfterIt)
{
    Enter({.Threads = "0"});
    Form->BitBtn1Click();
    ASSERT_EQ(Caption(), "Stop");
    // The coming tick is a save tick and, with no worker, the completion:
    // the completion begins while the periodic save still runs.
    TimerTicks = 3;
    WaitForFinished();

    const std::vector<std::string> window = LogLines();
    EXPECT_EQ(window.back(), "Log file has been saved to " + SaveFolder() + "Job_log.txt");
    // If the periodic save finished last, its older snapshot would replace the final log and the
    // closing lines would be missing from the file.
    EXPECT_EQ(FileLines(SaveFolder() + "Job_log.txt"), window);
}

TEST_F(JobTest, ClosingDuringAJobSavesProgressAndLog)
{
    WriteConfig("[IniParas]\r\nSleepSeconds=2\r\n");
    Enter({.Left = "10", .Threads = "1"});
    Form->BitBtn1Click();
    // Left 10 restricts the job to column 1, so the first finished tile makes the sum at least 1.
    // With column 0 a finished (0,0) would look like no progress. The two-second pause then leaves
    // time to close the window in mid-job.
    WaitFor([this] { return DownThreads[0] && DownThreads[0]->LastX.load() + DownThreads[0]->LastY.load() > 0; });
    Form->close();
    // The handler installed by SetUp counts the call instead of ending the test process.
    EXPECT_EQ(EndProcessCalls, 1);
    const std::vector<std::string> project = FileLines(SaveFolder() + "Job.tsln");
    // Index 17 is the line after ThreadCount. The worker object still exists after the close and
    // can be compared with the file.
    EXPECT_EQ(project[17], "T1X=" + std::to_string(DownThreads[0]->LastX.load()));
    const std::vector<std::string> log = FileLines(SaveFolder() + "Job_log.txt");
    EXPECT_EQ(log.back(), "Thread1will be terminated by user. please wait...");
}

TEST_F(JobTest, ListFileThatCannotFitIsRefusedBeforeAnyFileAndOneThatFitsRuns)
{
    // 65536 bytes. At zoom 5 the world has 32 by 32 = 1024 tiles, and at 80 or more characters a
    // line the list needs at least 81920 bytes. Zoom 3 has 64 tiles and fits easily.
    const SmallDisk disk(64 << 10);
    ASSERT_TRUE(disk.Mounted()) << disk.Failure();
    Enter({.Left = "-180", .Right = "180", .Top = "85", .Bottom = "-85", .Zoom = "5"});
    Set("Edit6", disk.Path());
    Form->BitBtn1Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Not enough disk space in " + disk.Path() + " for the list file: it needs " +
                                 std::to_string(ListFileBytes({0, 31, 0, 31})) +
                                 " bytes, 65536 bytes are free. Please enter a smaller area or zoom.");
    EXPECT_EQ(Caption(), "Download");
    // The space check comes before the first write, so not even a project file or a tile folder
    // may be left behind.
    EXPECT_TRUE(QDir(QString::fromStdString(disk.Path())).isEmpty());
    EXPECT_EQ(Server.RequestCount(), 0u);

    Boxes.clear();
    // Only the zoom changes; the small disk stays selected because Enter is not called again.
    Set("Edit5", "3");
    Form->BitBtn1Click();
    ASSERT_EQ(Caption(), "Stop");
    WaitForFinished();
    EXPECT_EQ(ReadWholeFile(disk.Path("Job_list.txt")).size(), ListFileBytes({0, 7, 0, 7}));
}

TEST_F(JobTest, UnreadableProxyPasswordRefusesAProxiedStartAndWritesNothing)
{
    // Sealed, but not under this user's key.
    const std::string sealed = "protected:" + std::string(80, 'A');
    const std::string proxy = "[Proxy]\r\nProxyServer=127.0.0.1\r\nProxyPort=" + std::to_string(Server.Port()) +
                              "\r\nProxyUsername=ann\r\nProxyPassword=" + sealed + "\r\n";
    // UseProxy is appended after the shared lines, so it still belongs to the [Proxy] section and
    // can differ between the two starts.
    WriteConfig("[IniParas]\r\nSleepSeconds=0\r\n" + proxy + "UseProxy=1\r\n");
    Enter({});
    Form->BitBtn1Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "The stored proxy password cannot be read. Please enter it again in Options.");
    EXPECT_EQ(Caption(), "Download");
    EXPECT_TRUE(QDir(QString::fromStdString(SaveFolder())).isEmpty());
    EXPECT_EQ(Server.RequestCount(), 0u);

    // Without the proxy the password is not used, and the job runs.
    WriteConfig("[IniParas]\r\nSleepSeconds=0\r\n" + proxy + "UseProxy=0\r\n");
    RunJob({});
}

TEST_F(JobTest, ReadOnlyProjectFileIsNotReplacedByANewJob)
{
    const std::string path = SaveFolder() + "Job.tsln";
    WriteFileAtomically(path, "[AREA]\r\nLeftLongitude=1\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Confirms that the mode really took effect on this file system, since the refusal depends on
    // it.
    ASSERT_EQ(info.st_mode & 0777, 0444u) << "the file must be read-only by its mode bits";
    Enter({});
    // Replacing a file by renaming another over it needs no write permission on the old file, so
    // the start has to respect the mode bits itself. The failure passes through RunGuarded and
    // arrives as a box with the error icon.
    RunGuarded([this] { Form->BitBtn1Click(); });
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Boxes[0].Text, "Cannot create file " + path + ": Permission denied");
    EXPECT_EQ(ReadWholeFile(path), "[AREA]\r\nLeftLongitude=1\r\n");
    EXPECT_FALSE(FileExists(SaveFolder() + "Job_list.txt"));
    EXPECT_EQ(Caption(), "Download");
}

TEST_F(JobTest, OversizedProjectFileIsRefusedWithoutBeingReadOrReplaced)
{
    constexpr off_t Size = off_t{100} << 20;
    const std::string path = SaveFolder() + "Job.tsln";
    WriteFileAtomically(path, "[AREA]\r\n");
    // Extends the file to 100 MiB without writing the data, so the test stays quick and needs
    // hardly any disk space where sparse files are supported.
    ASSERT_EQ(truncate(path.c_str(), Size), 0);
    const std::string refusal =
        "Cannot open file " + path + ": File too large (more than " + std::to_string(MaxSettingsFileBytes) + " bytes)";

    Enter({});
    RunGuarded([this] { Form->BitBtn1Click(); });
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, refusal);
    EXPECT_EQ(Caption(), "Download");
    EXPECT_FALSE(FileExists(SaveFolder() + "Job_list.txt"));

    Boxes.clear();
    // The second way to the same file: opening it through the dialog must meet the same limit and
    // give the same message as the start.
    SetOpenDialogHandler([&path](QWidget*, const TOpenDialog&) { return path; });
    RunGuarded([this] { Form->LoadParametersfromprojectfilel1Click(); });
    SetOpenDialogHandler({});
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, refusal);
    EXPECT_EQ(EditText(*Form, "Edit1"), "-170") << "the inputs stay as they were";

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // An unchanged size shows that neither path truncated or replaced the file.
    EXPECT_EQ(info.st_size, Size);
}

} // namespace
