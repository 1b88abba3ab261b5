/*
 * Tests TDownThread, the worker that downloads its share of a rectangle of map tiles, against a
 * local HTTP server. A test scripts the replies, starts workers on a RecordingHost, runs the event
 * loop until the host counts no running worker, and then compares log lines, requests, stored
 * files and the last finished tile. The event loop serves the workers' status calls, so a worker
 * cannot get past its first line before the test runs the loop; some tests set hooks or read state
 * in that gap. Proxy, suffix and paths have to be set before a worker is created.
 */
#include "Commonfunc.h"
#include "Exception.h"
#include "FileIO.h"
#include "IdHTTP.h"
#include "RecordingHost.h"
#include "ShortTimeBounds.h"
#include "SmallDisk.h"
#include "TileServer.h"
#include "Unit3.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::RecordingHost;
using test_support::TileServer;
using ::testing::ElementsAre;

// Differs from the body of a fetched tile, which starts with "tile ", so the content of a stored
// file shows where it came from.
const AnsiString BlankBytes = "BLANK TILE";
// The query belongs to the path that the server records, so TilePath appends it as well.
const AnsiString Suffix = ".jpeg?g=42";

// The tiles of a job, with all four bounds included, numbered from 1 through the rows of one
// column and then on to the next column. The worker's own numbering is checked against this one
// through the seq in its lines.
struct TileRect {
    int MinX, MaxX, MinY, MaxY;
    int Rows() const { return MaxY - MinY + 1; }
    int Total() const { return (MaxX - MinX + 1) * Rows(); }
    // Column and row of the tile numbered seq in the column-major walk.
    int XOf(int seq) const { return MinX + (seq - 1) / Rows(); }
    // Rect3x4 has 4 rows, so number 7 is column 10 + 6 / 4 = 11 and row 20 + 6 % 4 = 22.
    int YOf(int seq) const { return MinY + (seq - 1) % Rows(); }
};

// Zoom 6 has 64 columns and 64 rows, so the rectangles of these tests lie inside the grid.
constexpr int TestZoom = 6;
constexpr TileRect Rect3x4{10, 12, 20, 23};

// Number 7 of Rect3x4 on worker 2 gives "Thread2:seq=7, file=11-22.jpg  ->ok!". The line joins
// column and row with a dash, while the name of the stored file has an underscore.
AnsiString SavedLine(int thread, int seq, const TileRect& rect) {
    return "Thread" + std::to_string(thread) + ":seq=" + std::to_string(seq) +
           ", file=" + std::to_string(rect.XOf(seq)) + "-" + std::to_string(rect.YOf(seq)) +
           ".jpg  ->ok!";
}

AnsiString BlankLine(int thread, int x, int y) {
    return "Thread" + std::to_string(thread) + ":" + std::to_string(x) + "-" + std::to_string(y) +
           " got a blank image!";
}

AnsiString EndLine(int thread) {
    return "Thread" + std::to_string(thread) + " Finished.";
}

// The tile path that the server sees for the tile (x, y).
std::string TilePath(int x, int y) {
    return "/tiles/h" + TileToKey(x, y, TestZoom) + Suffix;
}

class DownThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // The trailing slash lets the paths below be built by plain concatenation.
        SavePath = Dir.path().toStdString() + "/";
        TileFolder = SavePath + "job/";
        ASSERT_TRUE(CreateDir(TileFolder));
        Host.BlankTilePath = SavePath + "blank.jpg";
        WriteFileAtomically(Host.BlankTilePath, BlankBytes);
        Host.UrlSuffix = Suffix;
        // The setting is static, so it outlives the fixture and has to be undone in TearDown. It
        // brings requests for the tile hosts to the test server, while their Host header still
        // names the mirror.
        TIdHTTP::SetTestHostRedirect(Server.Port());
    }
    void TearDown() override { TIdHTTP::SetTestHostRedirect(0); }

    // Creates the workers as the main window does: one per thread, each
    // counted after its constructor has returned.
    void StartJob(const TileRect& rect, int threadCount,
                  const std::vector<std::pair<int, int>>& starts = {}) {
        for (int i = 0; i < threadCount; ++i) {
            StartWorker(rect, threadCount,
                        i < static_cast<int>(starts.size()) ? starts[i] : std::pair{0, 0});
        }
    }
    // The next worker of the job, with the host's values as they are now.
    void StartWorker(const TileRect& rect, int threadCount, std::pair<int, int> start = {0, 0}) {
        // The argument false lets the thread start at once, so it may already be fetching while
        // the two counters below are raised. The counts still come first, because its end reaches
        // the host through the event loop, which does not run here.
        Workers.push_back(std::make_unique<TDownThread>(Host, false, rect.MinX, rect.MaxX,
                                                        rect.MinY, rect.MaxY, TestZoom,
                                                        threadCount, SavePath, "job",
                                                        start.first, start.second));
        ++Host.ThreadsCreated;
        ++Host.ThreadsRunning;
    }
    void WaitForJob() {
        // ThreadsRunning falls when the host is told of a worker's end, and that needs the event
        // loop. An ASSERT in a helper leaves the helper alone: after a timeout the calling test
        // goes on, with its workers still there.
        ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
        EXPECT_EQ(Host.ThreadDoneCalls, static_cast<int>(Workers.size()));
        // The workers are gone after this, so a test that reads LastX or LastFinished at the end
        // does its own waiting instead of calling this method.
        Workers.clear();
    }
    void RunJob(const TileRect& rect, int threadCount,
                const std::vector<std::pair<int, int>>& starts = {}) {
        StartJob(rect, threadCount, starts);
        WaitForJob();
    }

    std::vector<AnsiString> LinesOf(int thread) const {
        const AnsiString head = "Thread" + std::to_string(thread);
        std::vector<AnsiString> lines;
        for (const AnsiString& line : Host.Lines) {
            // The character after the number separates Thread1 from Thread10. The explanations of
            // a ban and of a missing tile carry no number and so are absent from the result.
            if (line.rfind(head, 0) == 0 &&
                (line[head.size()] == ':' || line[head.size()] == ' ')) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    AnsiString TileFile(int x, int y) const { return TileFolder + TileFileName(x, y); }
    AnsiString TileContent(int x, int y) const { return ReadWholeFile(TileFile(x, y)); }

    // Members are destroyed from the bottom up: the workers go first, while the server, the host
    // they report to and the folder they write to still exist.
    QTemporaryDir Dir;
    AnsiString SavePath;
    AnsiString TileFolder;
    RecordingHost Host;
    TileServer Server;
    std::vector<std::unique_ptr<TDownThread>> Workers;
};

class WorkDivisionTest : public DownThreadTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Threads, WorkDivisionTest, ::testing::Values(1, 3, 8),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

TEST_P(WorkDivisionTest, EachWorkerFetchesItsShareFromTheMirrorOfTheTileNumber) {
    const int threads = GetParam();
    RunJob(Rect3x4, threads);

    for (int index = 0; index < threads; ++index) {
        std::vector<AnsiString> expected;
        for (int seq = 1; seq <= Rect3x4.Total(); ++seq) {
            // A worker takes the numbers whose remainder is its index: of 3 workers, index 1 has
            // 1, 4, 7 and 10, and index 0 has 3, 6, 9 and 12. The log counts workers from 1, hence
            // index + 1.
            if (seq % threads == index) {
                expected.push_back(SavedLine(index + 1, seq, Rect3x4));
            }
        }
        expected.push_back(EndLine(index + 1));
        EXPECT_EQ(LinesOf(index + 1), expected) << "worker " << index;
    }
    // Twelve requests, together with the lookup of twelve different paths below, show that no tile
    // was asked for twice.
    ASSERT_EQ(Server.RequestCount(), static_cast<size_t>(Rect3x4.Total()));
    // The workers run side by side, so the order of their requests is not fixed; keyed by path,
    // the host of a tile can still be found.
    std::map<std::string, std::string> hostOfPath;
    for (const HttpRequest& request : Server.Requests()) {
        hostOfPath[request.Path] = request.Host;
    }
    for (int seq = 1; seq <= Rect3x4.Total(); ++seq) {
        const int x = Rect3x4.XOf(seq), y = Rect3x4.YOf(seq);
        // The mirror digit is the tile number modulo 4: number 7 goes to "3" and number 8 to "0".
        const AnsiString mirror(1, static_cast<char>('0' + seq % 4));
        EXPECT_EQ("http://" + hostOfPath[TilePath(x, y)] + TilePath(x, y),
                  TileKeyToUrl(mirror, TileToKey(x, y, TestZoom), Suffix));
        EXPECT_EQ(TileContent(x, y), "tile " + TilePath(x, y));
    }
}

TEST_F(DownThreadTest, WorkerWithoutTilesSendsOnlyItsEndLine) {
    // Two tiles for four workers: number 1 goes to worker 2 and number 2 to worker 3, so workers 1
    // and 4 have none.
    RunJob(TileRect{3, 3, 5, 6}, 4);
    EXPECT_THAT(LinesOf(1), ElementsAre(EndLine(1)));
    EXPECT_THAT(LinesOf(4), ElementsAre(EndLine(4)));
}

// The start tile counts as stored already, so the walk begins one past its number. A zero in
// either coordinate means no resume, even where column 0 or row 0 belongs to the job: (0, 22) in
// columns 0 to 2 and rows 20 to 23 is number 3, yet the walk begins at 1.
struct ResumeCase {
    const char* Name;
    int StartX, StartY;
    // One past the total, 13 for Rect3x4, means that nothing is left to fetch.
    int FirstSeq; // first tile number fetched
    TileRect Rect = Rect3x4;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.Name; }

class ResumeTest : public DownThreadTest, public ::testing::WithParamInterface<ResumeCase> {};

INSTANTIATE_TEST_SUITE_P(Starts, ResumeTest,
                         ::testing::Values(ResumeCase{"NoResume", 0, 0, 1},
                                           ResumeCase{"ColumnZeroCountsAsNone", 0, 22, 1},
                                           ResumeCase{"RowZeroCountsAsNone", 11, 0, 1},
                                           ResumeCase{"FirstTileStoredGoesOn", 10, 20, 2},
                                           ResumeCase{"GoesOnAfterTheStoredTile", 11, 22, 8},
                                           ResumeCase{"LastTileLeavesNothing", 12, 23, 13},
                                           ResumeCase{"ColumnZeroOfTheJobCountsAsNone", 0, 22, 1,
                                                      TileRect{0, 2, 20, 23}},
                                           ResumeCase{"RowZeroOfTheJobCountsAsNone", 11, 0, 1,
                                                      TileRect{10, 12, 0, 3}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(ResumeTest, FetchesOnlyTheTilesBeyondTheResumeTile) {
    const ResumeCase& resume = GetParam();
    // A single worker takes the whole walk, so its lines show the numbers without gaps.
    RunJob(resume.Rect, 1, {{resume.StartX, resume.StartY}});
    std::vector<AnsiString> expected;
    for (int seq = resume.FirstSeq; seq <= resume.Rect.Total(); ++seq) {
        expected.push_back(SavedLine(1, seq, resume.Rect));
    }
    expected.push_back(EndLine(1));
    EXPECT_EQ(LinesOf(1), expected);
}

TEST_F(DownThreadTest, NotFoundGivesItsThreeLinesInOrderAndABlankTile) {
    Server.SetScript([](const HttpRequest& request) {
        return request.Path == TilePath(10, 21) ? HttpReply::WithStatus(404, "Not Found")
                                                : HttpReply::Tile(request);
    });
    const TileRect rect{10, 10, 20, 21};
    RunJob(rect, 1);
    // The whole log is compared, since the explanation carries no thread number and LinesOf would
    // drop it.
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect),
                                        "Thread1 404 Not Found->" + TileToKey(10, 21, TestZoom),
                                        "Error: the image is not found on server.\n"
                                        "Please enter a small zoom to try.",
                                        BlankLine(1, 10, 21), EndLine(1)));
    EXPECT_EQ(TileContent(10, 21), BlankBytes);
}

TEST_F(DownThreadTest, FinishedTileIsRecordedAfterItsLine) {
    const TileRect rect{10, 10, 20, 20};
    StartJob(rect, 1);
    // The worker may be running by now, but it cannot get past its first status call, so nothing
    // is recorded yet and the hook below is still in time for the first line.
    EXPECT_EQ(Workers[0]->LastX.load(), 0);
    EXPECT_EQ(Workers[0]->LastY.load(), 0);
    std::vector<std::pair<int, int>> seenAtLine;
    Host.OnAppendLogLine = [&](const AnsiString&) {
        seenAtLine.emplace_back(Workers[0]->LastX.load(), Workers[0]->LastY.load());
    };
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
    // The first pair is read during the saved line and the second during the end line, so the tile
    // is recorded between the two: a recorded tile has had its line.
    EXPECT_THAT(seenAtLine, ElementsAre(std::pair{0, 0}, std::pair{10, 20}));
    EXPECT_EQ(Workers[0]->LastX.load(), 10);
    EXPECT_EQ(Workers[0]->LastY.load(), 20);
    Workers.clear();
}

// What a failed fetch leads to; the codes are looked for anywhere in the
// failure text, the ban first, and a reset is asked again before either.
// A failure in which the tile service said nothing about the tile ends the
// worker without a blank tile.
enum class FailureOutcome { Banned, NotFound, Blank, Repeated, WorkerEnded };

// How worker 2 reaches the tile service; the last two fail its first tile
// before any request reaches the server.
enum class Worker2Route { Direct, ProxyWithCredentials, ClosedProxyPort, UnsendableVersion };

struct FailureTextCase {
    const char* Name;
    HttpReply Reply; // the first answer to the failing tile
    const char* Failure;
    FailureOutcome Outcome;
    Worker2Route Route = Worker2Route::Direct;

    // Decides which tile of worker 2 fails: where no request is sent, the script has no chance to
    // answer tile 11 differently from the tiles before it.
    bool FailsUnsent() const {
        return Route == Worker2Route::ClosedProxyPort || Route == Worker2Route::UnsendableVersion;
    }
};

void PrintTo(const FailureTextCase& c, std::ostream* os) {
    *os << c.Name;
}

HttpReply Status(int status, const char* reason) {
    return HttpReply::WithStatus(status, reason);
}

HttpReply CutOffHalfway() {
    HttpReply reply;
    reply.Body = std::string(2000, 'c');
    reply.CutOffHalfway = true;
    return reply;
}

// 4 bytes a second, far below the speed floor; the whole reply would take minutes.
HttpReply BelowTheSpeedFloor() {
    HttpReply reply;
    // At one byte per interval, 600 bytes would need 150 s.
    reply.Body = std::string(600, 't');
    reply.TrickleInterval = 250ms;
    return reply;
}

class FailureTextTest : public DownThreadTest,
                        public ::testing::WithParamInterface<FailureTextCase> {};

const char* const TimedOut = "Socket Error # 10060\r\nConnection timed out.";
// A second of the request bounds in milliseconds, where a row waits for one.
constexpr int FloorTestScale = 20;

// Codes are found in the reason text too: a 500 with "Error 302" counts as a ban, and a 404 with
// "10054" in it is asked again. A 401 depends on the route: straight from the tile service it
// gives a blank tile, but with proxy credentials in use it ends the worker. The replies of the
// last two rows are not used, as no request arrives for them.
INSTANTIATE_TEST_SUITE_P(
    Texts, FailureTextTest,
    ::testing::Values(
        FailureTextCase{"Found302", Status(302, "Found"), "302 Found", FailureOutcome::Banned},
        FailureTextCase{"Forbidden403", Status(403, "Forbidden"), "403 Forbidden",
                        FailureOutcome::Banned},
        FailureTextCase{"BanCodeAnywhere", Status(500, "Error 302"), "500 Error 302",
                        FailureOutcome::Banned},
        FailureTextCase{"BanBeforeNotFound", Status(404, "Not Found 403"), "404 Not Found 403",
                        FailureOutcome::Banned},
        FailureTextCase{"NotFound404", Status(404, "Not Found"), "404 Not Found",
                        FailureOutcome::NotFound},
        FailureTextCase{"ResetBeforeNotFound", Status(404, "10054 Not Found"),
                        "404 10054 Not Found", FailureOutcome::Repeated},
        FailureTextCase{"OtherFailure", Status(500, "Internal Server Error"),
                        "500 Internal Server Error", FailureOutcome::Blank},
        FailureTextCase{"UnauthorizedByTheTileService", Status(401, "Unauthorized"),
                        "401 Unauthorized", FailureOutcome::Blank},
        FailureTextCase{"TooManyRequests429", Status(429, "Too Many Requests"),
                        "429 Too Many Requests", FailureOutcome::WorkerEnded},
        FailureTextCase{"BadGateway502", Status(502, "Bad Gateway"), "502 Bad Gateway",
                        FailureOutcome::WorkerEnded},
        FailureTextCase{"Unavailable503", Status(503, "Service Unavailable"),
                        "503 Service Unavailable", FailureOutcome::WorkerEnded},
        FailureTextCase{"GatewayTimeout504", Status(504, "Gateway Timeout"),
                        "504 Gateway Timeout", FailureOutcome::WorkerEnded},
        FailureTextCase{"ProxyRefused407", Status(407, "Proxy Authentication Required"),
                        "407 Proxy Authentication Required", FailureOutcome::WorkerEnded},
        FailureTextCase{"ProxyRefusedCredentialsWith401", Status(401, "Unauthorized"),
                        "401 Unauthorized", FailureOutcome::WorkerEnded,
                        Worker2Route::ProxyWithCredentials},
        FailureTextCase{"ClosedBeforeTheWholeReply", CutOffHalfway(), "Connection Closed Gracefully.",
                        FailureOutcome::WorkerEnded},
        FailureTextCase{"BelowTheSpeedFloor", BelowTheSpeedFloor(), TimedOut,
                        FailureOutcome::WorkerEnded},
        FailureTextCase{"RefusedConnection", HttpReply{},
                        "Socket Error # 10061\r\nConnection refused.", FailureOutcome::WorkerEnded,
                        Worker2Route::ClosedProxyPort},
        FailureTextCase{"RequestRefusedUnsent", HttpReply{},
                        "The URL is empty or holds a blank or a control character; nothing was "
                        "sent",
                        FailureOutcome::WorkerEnded, Worker2Route::UnsendableVersion}),
    [](const auto& info) { return std::string(info.param.Name); });

// Tile 11 is the last of worker 2 (index 1) of two; only its first request
// fails. A failure before any request fails worker 2's first tile instead.
TEST_P(FailureTextTest, EndsTheWorkerBlanksTheTileOrAsksAgain) {
    const FailureTextCase& c = GetParam();
    // Tile 11 is column 12, row 22, and follows five saved tiles of worker 2; tile 1 is column 10,
    // row 20.
    const int failingSeq = c.FailsUnsent() ? 1 : 11;
    const int x = Rect3x4.XOf(failingSeq), y = Rect3x4.YOf(failingSeq);
    int failingRequests = 0;
    Server.SetScript([&](const HttpRequest& request) {
        // The && stops before the count for other paths, so the count rises for the failing tile
        // alone. Its first request gets the failure and a repeat gets the tile.
        if (request.Path == TilePath(x, y) && failingRequests++ == 0) {
            return c.Reply;
        }
        return HttpReply::Tile(request);
    });
    // Declared outside the if so that the short bounds last while the workers run; rows that do
    // not trickle keep the normal bounds.
    std::optional<test_support::ShortTimeBounds> bounds;
    if (c.Reply.TrickleInterval.count() != 0) {
        bounds.emplace(FloorTestScale);
    }
    const test_support::ClosedPort closed;
    if (c.Route == Worker2Route::ProxyWithCredentials) {
        // Both workers reach the test server as their proxy.
        TIdHTTP::SetTestHostRedirect(0);
        // Set before the first worker is created, because without the redirect both workers need
        // the proxy to reach the test server.
        Host.Proxy = TProxySettings{true, "127.0.0.1", std::to_string(Server.Port()), "ann", "x"};
    }
    // Worker 1 is created with the host's present values and keeps them; the switch below then
    // changes the proxy or the suffix for worker 2 alone.
    StartWorker(Rect3x4, 2);
    switch (c.Route) {
    case Worker2Route::Direct:
    case Worker2Route::ProxyWithCredentials:
        break;
    case Worker2Route::ClosedProxyPort:
        Host.Proxy = TProxySettings{true, "127.0.0.1", std::to_string(closed.Port), "", ""};
        break;
    case Worker2Route::UnsendableVersion:
        // The blank makes the URL unsendable, so the request is refused before anything goes out.
        Host.UrlSuffix = Suffix + " 1";
        break;
    }
    StartWorker(Rect3x4, 2);
    TDownThread& worker = *Workers[1];
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));

    std::vector<AnsiString> expected;
    // Of two workers, the second has the odd numbers: 1, 3, 5, 7 and 9 come before tile 11, and
    // none before tile 1.
    for (int seq = 1; seq < failingSeq; seq += 2) {
        expected.push_back(SavedLine(2, seq, Rect3x4));
    }
    const AnsiString failure =
        "Thread2 " + std::string(c.Failure) + "->" + TileToKey(x, y, TestZoom);
    std::pair<int, int> last{x, y};
    // The tile that stays recorded when the worker ends at the failure: number 9, which is column
    // 12 and row 20, or 0 and 0 when its first tile fails.
    const std::pair<int, int> lastBefore =
        failingSeq > 2 ? std::pair{Rect3x4.XOf(failingSeq - 2), Rect3x4.YOf(failingSeq - 2)}
                       : std::pair{0, 0};
    // A blank tile counts as finished, so last starts as the failing tile and falls back for the
    // two outcomes that end the worker.
    AnsiString tile = BlankBytes;
    switch (c.Outcome) {
    case FailureOutcome::Banned:
        expected.insert(expected.end(),
                        {failure, "Error: may be your IP is banned now.\nPlease try again later."});
        last = lastBefore;
        break;
    case FailureOutcome::WorkerEnded:
        expected.push_back(failure);
        last = lastBefore;
        break;
    case FailureOutcome::NotFound:
        expected.insert(expected.end(), {failure,
                                         "Error: the image is not found on server.\n"
                                         "Please enter a small zoom to try.",
                                         BlankLine(2, x, y)});
        break;
    case FailureOutcome::Blank:
        expected.insert(expected.end(), {failure, BlankLine(2, x, y)});
        break;
    case FailureOutcome::Repeated:
        // The repeat succeeds, and the failure before it leaves no line in the log.
        expected.push_back(SavedLine(2, failingSeq, Rect3x4));
        tile = "tile " + TilePath(x, y);
        break;
    }
    expected.push_back(EndLine(2));
    // The banned and not-found lines carry no number: they are among the lines not of worker 1.
    std::vector<AnsiString> notOfWorker1;
    std::copy_if(Host.Lines.begin(), Host.Lines.end(), std::back_inserter(notOfWorker1),
                 [](const AnsiString& line) { return line.rfind("Thread1", 0) != 0; });
    EXPECT_EQ(notOfWorker1, expected);
    EXPECT_EQ(worker.LastFinished(), last);
    if (c.Outcome == FailureOutcome::Banned || c.Outcome == FailureOutcome::WorkerEnded) {
        EXPECT_FALSE(FileExists(TileFile(x, y))) << "a later Download fetches it again";
    } else {
        EXPECT_EQ(TileContent(x, y), tile);
    }
    // The script sees this tile not at all when nothing is sent, twice when the repeat fetches it,
    // and once for the remaining outcomes.
    EXPECT_EQ(failingRequests,
              c.FailsUnsent() ? 0 : c.Outcome == FailureOutcome::Repeated ? 2 : 1);
    // Worker 1 has the even numbers from 2 to 12: six saved lines and the end line.
    EXPECT_EQ(LinesOf(1).size(), 6u + 1u) << "the other worker fetched all its tiles";
    Workers.clear();
}

TEST_F(DownThreadTest, ResetIsRepeatedAtOnceIntoAnEmptyStream) {
    int resets = 0;
    Server.SetScript([&](const HttpRequest& request) {
        // Two resets and one tile make the three requests expected below. The exact content shows
        // that nothing of the earlier attempts is left in the stream.
        if (resets < 2) {
            ++resets;
            return HttpReply::ConnectionReset();
        }
        return HttpReply::Tile(request);
    });
    const TileRect rect{10, 10, 20, 20};
    RunJob(rect, 1);
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), EndLine(1)));
    EXPECT_EQ(Server.RequestCount(), 3u);
    EXPECT_EQ(TileContent(10, 20), "tile " + TilePath(10, 20));
}

TEST_F(DownThreadTest, ResetRepeatsAreBoundedThenTheWorkerEndsWithoutABlank) {
    Server.SetScript([](const HttpRequest&) { return HttpReply::ConnectionReset(); });
    const TileRect rect{10, 10, 20, 21};
    StartJob(rect, 1);
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
    // The first request plus its repeats: tile 21 is not asked for, because the worker ends at
    // tile 20.
    EXPECT_EQ(Server.RequestCount(), 1u + TDownThread::MaxResetRepeats);
    EXPECT_THAT(Host.Lines,
                ElementsAre("Thread1 Socket Error # 10054\r\nConnection reset by peer.->" +
                                TileToKey(10, 20, TestZoom),
                            EndLine(1)));
    EXPECT_FALSE(FileExists(TileFile(10, 20)));
    EXPECT_EQ(Workers[0]->LastFinished(), std::pair(0, 0));
    Workers.clear();
}

TEST_F(DownThreadTest, StopDuringResetRepeatsLeavesTheTileUnfinished) {
    Server.SetScript([](const HttpRequest&) {
        HttpReply reply = HttpReply::ConnectionReset();
        // The delay spreads the repeats out, so the stop arrives while some of them are still to
        // come.
        reply.Delay = std::chrono::milliseconds(200);
        return reply;
    });
    const TileRect rect{10, 10, 20, 20};
    StartJob(rect, 1);
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Server.RequestCount() >= 1; }));
    Workers[0]->Terminate();
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
    // A fetch that was stopped leaves no failure line, although the server answered with resets.
    EXPECT_THAT(Host.Lines, ElementsAre(EndLine(1)));
    EXPECT_LT(Server.RequestCount(), 1u + TDownThread::MaxResetRepeats);
    EXPECT_FALSE(FileExists(TileFile(10, 20))) << "no blank tile: a resume fetches it again";
    EXPECT_EQ(Workers[0]->LastX.load(), 0);
    Workers.clear();
}

TEST_F(DownThreadTest, TricklingTileRunsIntoTheSpeedFloorAndEndsTheWorker) {
    // 4 bytes a second; the whole reply would take 10 s, within the scaled total bound.
    Server.SetScript([](const HttpRequest&) {
        HttpReply reply;
        reply.Body = std::string(40, 't');
        reply.TrickleInterval = 250ms;
        return reply;
    });
    // A second of the request bounds lasts 50 ms while this object lives, so the test does not
    // have to wait out the real ones.
    const test_support::ShortTimeBounds bounds(50);
    const TileRect rect{10, 10, 20, 21};
    RunJob(rect, 1);
    EXPECT_THAT(Host.Lines, ElementsAre("Thread1 Socket Error # 10060\r\nConnection timed out.->" +
                                            TileToKey(10, 20, TestZoom),
                                        EndLine(1)));
    EXPECT_FALSE(FileExists(TileFile(10, 20)));
    EXPECT_EQ(Server.RequestCount(), 1u);
}

// A throttled tile service: 16 KB at 500 bytes a second, above the speed
// floor, takes about 33 s in real time.
TEST_F(DownThreadTest, SlowButLiveTileIsStoredWhole) {
    const std::string body(16 * 1024, 's');
    Server.SetScript([&](const HttpRequest&) {
        HttpReply reply;
        reply.Body = body;
        reply.TrickleInterval = 2ms;
        return reply;
    });
    const TileRect rect{10, 10, 20, 20};
    StartJob(rect, 1);
    // The bounds are not scaled here, so the wait has to be longer than the transfer, which takes
    // 16384 * 2 ms, about 32.8 s.
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; },
                                                 std::chrono::minutes(5)));
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), EndLine(1)));
    // A missing file is taken as empty, so the failure text then reports 0 bytes. Comparing inside
    // EXPECT_TRUE keeps 16 KB of content out of that text.
    const AnsiString stored = FileExists(TileFile(10, 20)) ? TileContent(10, 20) : "";
    EXPECT_TRUE(stored == body) << stored.size() << " bytes stored";
    Workers.clear();
}

struct StoppedFetchCase {
    const char* Name;
    HttpReply Reply;
};

HttpReply TrickledTile() {
    HttpReply reply;
    reply.Body = std::string(600, 't');
    // 600 bytes at two a second would take five minutes, so it is the stop that has to end the
    // fetch.
    reply.TrickleInterval = 500ms;
    return reply;
}

HttpReply LateServerError() {
    HttpReply reply = HttpReply::WithStatus(500, "Internal Server Error");
    // The stop is given while this reply is held back; the 500 that follows must lead neither to a
    // failure line nor to a blank tile.
    reply.Delay = 300ms;
    return reply;
}

class StoppedFetchTest : public DownThreadTest,
                         public ::testing::WithParamInterface<StoppedFetchCase> {};

INSTANTIATE_TEST_SUITE_P(Replies, StoppedFetchTest,
                         ::testing::Values(StoppedFetchCase{"NeverAnswered",
                                                            HttpReply::NeverAnswered()},
                                           StoppedFetchCase{"Trickling", TrickledTile()},
                                           StoppedFetchCase{"LateFailure", LateServerError()}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(StoppedFetchTest, StopEndsTheFetchAndLeavesTheTileUnfinished) {
    Server.SetScript([](const HttpRequest&) { return GetParam().Reply; });
    StartJob(TileRect{10, 10, 20, 20}, 1);
    // Waiting for the request makes the stop meet a fetch in progress and not a worker that has
    // yet to begin.
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Server.RequestCount() >= 1; }));
    Workers[0]->Terminate();
    // The server would go on for minutes.
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
    EXPECT_THAT(Host.Lines, ElementsAre(EndLine(1)));
    EXPECT_FALSE(FileExists(TileFile(10, 20))) << "no blank tile: a resume fetches it again";
    EXPECT_EQ(Workers[0]->LastFinished(), std::pair(0, 0));
    Workers.clear();
}

TEST_F(DownThreadTest, EmptyBodyIsSavedAsAnEmptyFile) {
    // A default reply is a success without a body. Zero bytes count as a saved tile and do not
    // lead to a blank copy.
    Server.SetScript([](const HttpRequest&) { return HttpReply{}; });
    const TileRect rect{10, 10, 20, 20};
    RunJob(rect, 1);
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), EndLine(1)));
    ASSERT_TRUE(FileExists(TileFile(10, 20)));
    EXPECT_EQ(TileContent(10, 20), "");
}

TEST_F(DownThreadTest, ExistingTileIsReplacedByAFetchAndKeptByABlankCopy) {
    // Both files exist beforehand: a fetched tile replaces the old content, while a blank copy
    // leaves a file that is already there, so a failed fetch does not cost a tile stored earlier.
    WriteFileAtomically(TileFile(10, 20), "old 20");
    WriteFileAtomically(TileFile(10, 21), "old 21");
    Server.SetScript([](const HttpRequest& request) {
        return request.Path == TilePath(10, 21)
                   ? HttpReply::WithStatus(500, "Internal Server Error")
                   : HttpReply::Tile(request);
    });
    RunJob(TileRect{10, 10, 20, 21}, 1);
    EXPECT_EQ(TileContent(10, 20), "tile " + TilePath(10, 20));
    EXPECT_EQ(TileContent(10, 21), "old 21");
    // Index 2 comes after the saved line of tile 20 and the failure line of tile 21. The blank
    // line is sent even though the old file stayed.
    EXPECT_EQ(Host.Lines[2], BlankLine(1, 10, 21));
}

// Only a tile file that is already there excuses a failed blank copy.
enum class CopyFault { TileFolderGone, BlankTileGone, DiskFull };

class FailedBlankCopyTest : public DownThreadTest,
                            public ::testing::WithParamInterface<CopyFault> {};

std::string CopyFaultName(const ::testing::TestParamInfo<CopyFault>& info) {
    static const char* const Names[] = {"TileFolderGone", "BlankTileGone", "DiskFull"};
    // Names is indexed by the value of the enumerator, so both lists have to keep the same order.
    return Names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedBlankCopyTest,
                         ::testing::Values(CopyFault::TileFolderGone, CopyFault::BlankTileGone,
                                           CopyFault::DiskFull),
                         CopyFaultName);

TEST_P(FailedBlankCopyTest, EndsTheWorkerThroughItsFailureLineWithoutMovingOn) {
    // The blank tile written for DiskFull has 4 * 16 KB = 64 KB and cannot fit on this disk.
    constexpr size_t DiskBytes = 16 * 1024;
    // Created for all three causes, but DiskFull alone depends on the mount and checks it.
    const SmallDisk disk(DiskBytes);
    // Root ignores file modes; a missing folder or file, or a full disk, fails the copy for anyone.
    switch (GetParam()) {
    case CopyFault::TileFolderGone:
        QDir(QString::fromStdString(TileFolder)).removeRecursively();
        ASSERT_FALSE(DirectoryExists(TileFolder));
        break;
    case CopyFault::BlankTileGone:
        ASSERT_TRUE(QFile::remove(QString::fromStdString(Host.BlankTilePath)));
        break;
    case CopyFault::DiskFull:
        ASSERT_TRUE(disk.Mounted()) << disk.Failure();
        // The worker is given the folder when it is created, so the move to the small disk comes
        // before StartJob. The blank tile itself stays in the temporary folder, which has room for
        // it, and the copy runs out of space at its target.
        SavePath = disk.Path();
        TileFolder = SavePath + "job/";
        ASSERT_TRUE(CreateDir(TileFolder));
        WriteFileAtomically(Host.BlankTilePath, std::string(4 * DiskBytes, 'b'));
        break;
    }
    // A 500 leads to a blank copy, the step that is made to fail here.
    Server.SetScript(
        [](const HttpRequest&) { return HttpReply::WithStatus(500, "Internal Server Error"); });
    StartJob(Rect3x4, 1);
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
    // A missing source fails when the blank tile is opened, the two other causes when the target
    // is created; the system's error text tells those two apart.
    const AnsiString copyFailure =
        GetParam() == CopyFault::BlankTileGone
            ? "Thread1 Cannot open file " + Host.BlankTilePath + ": No such file or directory"
            : "Thread1 Cannot create file " + TileFile(10, 20) +
                  (GetParam() == CopyFault::DiskFull ? ": No space left on device"
                                                     : ": No such file or directory");
    // This check is fatal because the lines are indexed right after it.
    ASSERT_EQ(Host.Lines.size(), 3u);
    EXPECT_EQ(Host.Lines[0], "Thread1 500 Internal Server Error->" + TileToKey(10, 20, TestZoom));
    EXPECT_EQ(Host.Lines[1], copyFailure);
    EXPECT_EQ(Host.Lines[2], EndLine(1));
    // Eleven more tiles were due, so a single request shows that the worker stopped at the first.
    EXPECT_EQ(Server.RequestCount(), 1u);
    EXPECT_FALSE(FileExists(TileFile(10, 20)));
    EXPECT_EQ(Workers[0]->LastFinished(), std::pair(0, 0));
    Workers.clear();
}

TEST_F(DownThreadTest, StopDuringThePauseTakesEffectAfterIt) {
    Host.SleepSeconds = 1;
    StartJob(Rect3x4, 1);
    std::vector<Clock::time_point> lineTimes;
    Host.OnAppendLogLine = [&](const AnsiString&) {
        lineTimes.push_back(Clock::now());
        // The first call comes at the saved line, before the pause begins, so the stop is already
        // set during the whole pause.
        Workers[0]->Terminate();
    };
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; }));
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, Rect3x4), EndLine(1)));
    ASSERT_EQ(lineTimes.size(), 2u);
    EXPECT_GE(lineTimes[1] - lineTimes[0], 1s) << "the end waits for the pause";
    // The tile was saved before the stop took effect and so counts as finished; a resume would go
    // on behind it.
    EXPECT_EQ(Workers[0]->LastX.load(), Rect3x4.XOf(1));
    EXPECT_EQ(Workers[0]->LastY.load(), Rect3x4.YOf(1));
    Workers.clear();
}

TEST_F(DownThreadTest, PauseAfterASavedTileHoldsBackTheNextRequest) {
    Host.SleepSeconds = 1;
    std::mutex timesMutex;
    std::vector<Clock::time_point> requestTimes;
    Server.SetScript([&](const HttpRequest& request) {
        // The script does not run on the test's thread, hence the lock here and at the reads
        // below. lineTimes is filled from the event loop on this thread and needs none.
        const std::lock_guard lock(timesMutex);
        requestTimes.push_back(Clock::now());
        return HttpReply::Tile(request);
    });
    std::vector<Clock::time_point> lineTimes;
    Host.OnAppendLogLine = [&](const AnsiString&) { lineTimes.push_back(Clock::now()); };
    const TileRect rect{10, 10, 20, 21};
    RunJob(rect, 1);
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), SavedLine(1, 2, rect), EndLine(1)));
    const std::lock_guard lock(timesMutex);
    ASSERT_EQ(requestTimes.size(), 2u);
    ASSERT_EQ(lineTimes.size(), 3u);
    // Measured from the saved line, because the pause begins after it. Two tiles give two pauses,
    // the second of them before the end line.
    EXPECT_GE(requestTimes[1] - lineTimes[0], 1s);
    EXPECT_GE(lineTimes[2] - lineTimes[1], 1s) << "the last tile is followed by its pause too";
}

// A pause after a blank tile would hold the job far beyond the wait.
TEST_F(DownThreadTest, NoPauseAfterABlankTile) {
    Host.SleepSeconds = 60;
    Server.SetScript(
        [](const HttpRequest&) { return HttpReply::WithStatus(500, "Internal Server Error"); });
    const TileRect rect{10, 10, 20, 22};
    StartJob(rect, 1);
    ASSERT_TRUE(test_support::ProcessEventsUntil([this] { return Host.ThreadsRunning == 0; },
                                                 std::chrono::seconds(20)));
    EXPECT_EQ(LinesOf(1).back(), EndLine(1));
    EXPECT_EQ(Server.RequestCount(), 3u);
    Workers.clear();
}

TEST_F(DownThreadTest, StopBeforeTheRunBeganStillEndsThroughTheEnd) {
    // The argument true holds the thread back until Start, so the stop is already set when the run
    // begins. ThreadsRunning is raised by hand because StartWorker is not used here, and
    // WaitForJob depends on the worker's end bringing it back to 0.
    Workers.push_back(std::make_unique<TDownThread>(Host, true, 10, 12, 20, 23, TestZoom, 1,
                                                    SavePath, "job", 0, 0));
    ++Host.ThreadsRunning;
    Workers[0]->Terminate();
    Workers[0]->Start();
    WaitForJob();
    EXPECT_THAT(Host.Lines, ElementsAre(EndLine(1)));
    EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(DownThreadTest, SaveThatFailsEndsTheWorkerThroughItsEnd) {
    // The fetch itself succeeds, and storing the tile is what fails. This differs from a failed
    // blank copy, where a failure line of the fetch comes first.
    QDir(QString::fromStdString(TileFolder)).removeRecursively();
    RunJob(Rect3x4, 1);
    ASSERT_EQ(Host.Lines.size(), 2u);
    // The head of the text is compared and the rest is left open; the whole line is printed when
    // the check fails.
    EXPECT_EQ(Host.Lines[0].rfind("Thread1 Cannot create file ", 0), 0u) << Host.Lines[0];
    EXPECT_EQ(Host.Lines[1], EndLine(1));
    EXPECT_EQ(Server.RequestCount(), 1u);
}

TEST_F(DownThreadTest, FailureRaisedByTheStatusCallEndsTheWorkerThroughItsEnd) {
    bool raised = false;
    Host.OnAppendLogLine = [&](const AnsiString&) {
        if (!raised) {
            // The exception is raised once, because the worker's own failure line passes through
            // the same hook and a second exception would strike the report itself.
            raised = true;
            throw Exception("log window gone");
        }
    };
    RunJob(Rect3x4, 1);
    // The saved line is missing because the hook runs before the host stores a line.
    EXPECT_THAT(Host.Lines, ElementsAre("Thread1 log window gone", EndLine(1)));
    EXPECT_EQ(Server.RequestCount(), 1u);
}

TEST_F(DownThreadTest, ProxyGetsTheTileRequestsWithItsCredentials) {
    // With the redirect off, the request takes the configured proxy, a part that the test server
    // plays here.
    TIdHTTP::SetTestHostRedirect(0);
    // Basic credentials are split at their first colon, so a password that holds a colon has to
    // arrive whole.
    Server.RequireProxyCredentials("walker", "pa:ss");
    Host.Proxy =
        TProxySettings{true, "127.0.0.1", std::to_string(Server.Port()), "walker", "pa:ss"};
    const TileRect rect{10, 10, 20, 20};
    RunJob(rect, 1);
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), EndLine(1)));
    ASSERT_EQ(Server.RequestCount(), 1u);
    // A proxy is sent the full URL as the request target. Mirror 1 belongs to tile number 1.
    EXPECT_EQ(Server.Requests()[0].Target, TileKeyToUrl("1", TileToKey(10, 20, TestZoom), Suffix));
}

TEST_F(DownThreadTest, ProxyServerIsNotUsedWhileTheProxyIsOff) {
    // A second server stands where the proxy would be, so a request sent there in spite of the
    // switch would be counted.
    TileServer proxy;
    Host.Proxy = TProxySettings{false, "127.0.0.1", std::to_string(proxy.Port()), "ann", "pw"};
    const TileRect rect{10, 10, 20, 20};
    RunJob(rect, 1);
    EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), EndLine(1)));
    EXPECT_EQ(proxy.RequestCount(), 0u);
    ASSERT_EQ(Server.RequestCount(), 1u);
    EXPECT_EQ(Server.Requests()[0].Target, TilePath(10, 20)) << "the origin form of a direct request";
    EXPECT_EQ(Server.Requests()[0].ProxyAuthorization, "");
}

// Without a proxy server no request uses the port, so nothing checks it.
TEST_F(DownThreadTest, ProxyPortIsNotCheckedWithoutAProxyServer) {
    for (const char* port : {"80x", "0", ""}) {
        // The three runs share one fixture. Lines and end calls have to start afresh, or
        // WaitForJob would compare a running total with its one worker; the requests are left to
        // add up to 3.
        Host.Lines.clear();
        Host.ThreadsCreated = 0;
        Host.ThreadDoneCalls = 0;
        Host.Proxy = TProxySettings{true, "", port, "", ""};
        const TileRect rect{10, 10, 20, 20};
        RunJob(rect, 1);
        EXPECT_THAT(Host.Lines, ElementsAre(SavedLine(1, 1, rect), EndLine(1))) << port;
    }
    EXPECT_EQ(Server.RequestCount(), 3u);
}

struct ProxyPortCase {
    const char* Name;
    const char* Port;
    const char* Failure;
};

class UnusableProxyPortTest : public DownThreadTest,
                              public ::testing::WithParamInterface<ProxyPortCase> {};

// "80x" fails the conversion to a number, while 80800 and 0 convert and then fail the range check,
// so the texts differ.
INSTANTIATE_TEST_SUITE_P(
    Ports, UnusableProxyPortTest,
    ::testing::Values(ProxyPortCase{"NotANumber", "80x", "'80x' is not a valid integer value"},
                      ProxyPortCase{"AboveTheRange", "80800",
                                    "Proxy port 80800 is not between 1 and 65535"},
                      ProxyPortCase{"Zero", "0", "Proxy port 0 is not between 1 and 65535"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(UnusableProxyPortTest, EndsTheWorkerAtTheStartOfItsRun) {
    Host.Proxy = TProxySettings{true, "127.0.0.1", GetParam().Port, "", ""};
    RunJob(Rect3x4, 1);
    EXPECT_THAT(Host.Lines, ElementsAre(AnsiString("Thread1 ") + GetParam().Failure, EndLine(1)));
    // The port is checked before the first tile, so there is no request, no file and no failure
    // line with a tile key.
    EXPECT_EQ(Server.RequestCount(), 0u);
    EXPECT_FALSE(FileExists(TileFile(Rect3x4.MinX, Rect3x4.MinY)));
}

TEST_F(DownThreadTest, DeletingAWorkerBlockedInItsStatusCallEndsIt) {
    StartJob(Rect3x4, 1);
    // No event loop runs: the worker blocks in its first status call.
    while (Server.RequestCount() == 0) {
        // Sleeping instead of processing events matters here: the event loop would serve the
        // status call and let the worker go on.
        std::this_thread::sleep_for(1ms);
    }
    // The destructor has to end the worker without an event loop, although the worker waits for a
    // call that this thread would have to serve. The end call and the end line still reach the
    // host.
    Workers.clear();
    EXPECT_EQ(Host.ThreadDoneCalls, 1);
    EXPECT_EQ(Host.Lines.back(), EndLine(1));
}

} // namespace
