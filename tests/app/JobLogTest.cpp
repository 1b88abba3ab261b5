/*
 * Runs jobs through the main form against the test server and compares the window's log with the
 * exact lines expected. A new job is checked at the moment the click returns, with and without a
 * proxy; a resumed one must keep the stored log and add its own lines below; a completed one must
 * end in a fixed block and leave the same lines on disk. Settings and inputs have to be in place
 * before BitBtn1Click, which reads them. ClockLine stands in the expected lists where the text
 * depends on the time.
 */
#include "JobTestSupport.h"

namespace {

const std::string ShortRule(32, '-');
const std::string LongRule(44, '-');

// One run of the head test; proxy decides both the configuration written and the six extra lines
// expected.
struct HeadCase {
    const char* name;
    bool proxy;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class LogHead : public JobTest, public testing::WithParamInterface<HeadCase> {};

// The head stands alone in the window when the click returns: the workers'
// lines come only after it.
TEST_P(LogHead, NewJobWritesEveryHeadLine)
{
    const bool proxy = GetParam().proxy;
    if (proxy)
        WriteConfig("[Proxy]\r\nUseProxy=1\r\nProxyServer=127.0.0.1\r\nProxyPort=" + std::to_string(Server.Port()) +
                    "\r\nProxyUsername=ann\r\nProxyPassword=s3cret\r\n");
    // Zoom 1 has 2 x 2 tiles and these edges touch all four, so 8 requested threads come down to 4
    // in the log. The decimal comma in -170,5 must be echoed as typed.
    Enter({.Left = "-170,5", .Right = "170", .Top = "80", .Bottom = "-80", .Zoom = "1", .Threads = "8"});
    Form->BitBtn1Click();

    const std::string save = SaveFolder();
    std::vector<TExpectedLine> expected{"Project: " + save + "Job.tsln", "Log begin...", ClockLine(), ""};
    if (proxy) {
        // The password has six characters but is logged as eight asterisks, so neither its text
        // nor its length shows.
        expected.insert(expected.end(), {"Using Proxy:", "Proxy Server:127.0.0.1",
                                         "Proxy Port:" + std::to_string(Server.Port()), "ProxyUsername:ann",
                                         "ProxyPassword:********", ""});
    }
    expected.insert(expected.end(),
                    {"Left Longitude  input= -170,5",
                     "Right Longitude input= 170",
                     "Top Latitude    input= 80",
                     "Bottom Latitude input= -80",
                     "",
                     "MinX = 0",
                     "MinY = 0",
                     "MaxX = 1",
                     "MaxY = 1",
                     "",
                     "Left Longitude  download=-180",
                     "Right Longitude download=180",
                     "Top Latitude    download=85.0511287798066",
                     "Bottom Latitude download=-85.0511287798066",
                     "",
                     "All images' scope information are saved to " + save + "Job_list.txt",
                     "",
                     "Total count of images would be downloaded: 4",
                     "",
                     "Download threads count: 4",
                     "",
                     "Zoom level: 1",
                     "",
                     "path: " + save,
                     "",
                     "Start downloading...",
                     ShortRule});
    // 4 opening lines and 27 common ones make 31; the proxy block adds 6.
    ASSERT_EQ(expected.size(), proxy ? 37u : 31u);
    EXPECT_TRUE(LinesMatch(LogLines(), expected));
}

INSTANTIATE_TEST_SUITE_P(Proxy, LogHead, testing::Values(HeadCase{"WithoutProxy", false}, HeadCase{"WithProxy", true}),
                         [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST_F(JobTest, ResumedJobContinuesTheStoredLogAsItStands)
{
    const TJobInputs job{.Left = "10", .Right = "10", .Top = "10", .Bottom = "10", .Threads = "1"};
    RunJob(job);
    // The blank line and the foreign text show that the stored log is carried over verbatim, not
    // rebuilt from the project.
    WriteFileAtomically(SaveFolder() + "Job_log.txt", "an earlier run\r\n\r\nedited by hand\r\n");
    Boxes.clear();
    Enter(job);
    Form->BitBtn1Click();
    // Equal inputs make the second click a resume; without it the log would hold a new head and
    // the comparison below would mean nothing.
    ASSERT_TRUE(ResumeJob);
    EXPECT_TRUE(
        LinesMatch(LogLines(), {"an earlier run", "", "edited by hand", LongRule, "Log continue...", ClockLine()}));
    WaitForFinished();
}

TEST_F(JobTest, CompletionAppendsTheClosingLinesAndSavesThem)
{
    RunJob({.Left = "10", .Right = "10", .Top = "10", .Bottom = "10", .Threads = "1"});
    const std::vector<std::string> log = LogLines();
    // Guards the iterator arithmetic below: end() - 7 is undefined on a shorter log.
    ASSERT_GE(log.size(), 7u);
    EXPECT_TRUE(LinesMatch(std::vector<std::string>(log.end() - 7, log.end()),
                           {"", ShortRule, "Download Finished.", "", ClockLine(), "",
                            "Log file has been saved to " + SaveFolder() + "Job_log.txt"}));
    const std::string logFile = SaveFolder() + "Job_log.txt";
    // The file may appear after the closing lines do, so this polls. It must equal the whole
    // window log, including the line that announces the save.
    WaitFor([&] { return FileExists(logFile) && FileLines(logFile) == log; });
}

} // namespace
