/*
 * Runs whole download jobs in the real main window, with tinyproxy between its workers and an
 * nginx that serves the planned tiles. One plan feeds both sides: PlannedTiles gives each position
 * a role, the fixture turns the roles into nginx's files and configuration, and ExpectedOutcomes
 * turns them into the expected results. SetUp has to start nginx before tinyproxy, because the
 * proxy's configuration names nginx's port. A test writes the proxy options, calls RunJob and
 * compares files, log lines and requests; a second job in the same test needs Boxes cleared first.
 */
#include "AppTestSupport.h"
#include "Commonfunc.h"
#include "DataProtection.h"
#include "IdHTTP.h"
#include "LogView.h"
#include "ServerProcess.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* NginxProgram = "/usr/sbin/nginx";
constexpr const char* TinyproxyProgram = "/usr/bin/tinyproxy";
constexpr const char* ProxyUser = "ann";
constexpr const char* ProxySecret = "Tr0ub4dor-e2e";
constexpr int JobTimeoutMs = 30000;
// Octal modes: others may enter and list the folders and read the files, which the servers need
// once they run as nobody.
constexpr int PublicMode = 0755;
constexpr int PublicFileMode = 0644;
const std::string TileVersion = "20";
const std::string Blank = "blank tile of the e2e program folder";
const std::string BannedLine = "Error: may be your IP is banned now.\nPlease try again later.";
const std::string NotFoundLine =
    "Error: the image is not found on server.\nPlease enter a small zoom to try.";
const std::string HeadRule = "--------------------------------";
// Counts for a job that uses a proxy; WorkerLines cuts the log by them, so a line added to the
// log's head or end has to be counted here.
constexpr size_t ProxyHeadLines = 37;
constexpr size_t ClosingLines = 7;

// Columns 2 to 5 and rows 2 to 5 at zoom 3 (16 tiles), clear of column 0 and
// row 0, whose progress is never stored.
struct TJobInputs {
    // Both longitudes lie in the middle of a column: at zoom 3 a column is 45 degrees wide, so
    // -67.5 gives (180 - 67.5) / 45 = 2.5, column 2, and 67.5 gives 5.5, column 5.
    std::string Left = "-67.5";
    std::string Right = "67.5";
    std::string Top = "50";
    // Rows count from the south here: RunJob expects the bottom edge in row 2 and the top edge in
    // row 5.
    std::string Bottom = "-50";
    int Zoom = 3;
    int Threads = 3;
};
constexpr int MinX = 2;
constexpr int MaxX = 5;
constexpr int MinY = 2;
constexpr int MaxY = 5;

// What the tile service holds for a position of the walk.
enum class TRole { Stored, Empty, Missing, Banned };

// Positions (TileSeq) with a role other than a stored tile: a 404 in the
// share of each of the other two workers, the ban in the middle of worker
// 1's share (Thread2), whose later tiles are then never asked for.
const std::map<int, TRole> SpecialRoles{{2, TRole::Missing},
                                        {7, TRole::Banned},
                                        {9, TRole::Missing},
                                        {12, TRole::Empty},
                                        {14, TRole::Missing}};

// Seq is the tile's place in the walk, counted from 1; it decides the tile's worker, mirror host
// and role and, together with the key, its bytes.
struct TPlannedTile {
    int X;
    int Y;
    int Seq;
    std::string Key;
    TRole Role;
};

std::vector<TPlannedTile> PlannedTiles() {
    std::vector<TPlannedTile> tiles;
    // The walk goes through the rows of one column before it moves to the next, so position 5 is
    // column 3, row 2, and the banned position 7 is column 3, row 4.
    int seq = 0;
    for (int x = MinX; x <= MaxX; ++x)
        for (int y = MinY; y <= MaxY; ++y) {
            ++seq;
            const auto special = SpecialRoles.find(seq);
            tiles.push_back({x, y, seq, TileToKey(x, y, TJobInputs{}.Zoom),
                             special == SpecialRoles.end() ? TRole::Stored : special->second});
        }
    return tiles;
}

// The plan must hold a banned tile, as the search result is dereferenced directly. The reference
// points into the caller's vector.
const TPlannedTile& BannedTile(const std::vector<TPlannedTile>& tiles) {
    return *std::find_if(tiles.begin(), tiles.end(),
                         [](const TPlannedTile& t) { return t.Role == TRole::Banned; });
}

// Distinct bytes per tile, line ends and zero bytes among them; the first
// tile is large enough to come in many reads.
std::string TileBody(const TPlannedTile& tile) {
    if (tile.Role == TRole::Empty)
        return {};
    // Tile 1 has 307200 bytes, tile 2 has 500 + 2 * 97 = 694.
    const size_t size = tile.Seq == 1 ? 300 * 1024 : 500 + 97 * static_cast<size_t>(tile.Seq);
    std::string body = "\xFF\xD8\xFF\xE0 tile " + tile.Key + "\r\n";
    // 31 is odd, so the low byte runs through all 256 values before it repeats; the tile number
    // shifts the start.
    for (size_t i = 0; body.size() < size; ++i)
        body.push_back(static_cast<char>((i * 31 + static_cast<size_t>(tile.Seq)) & 0xFF));
    return body;
}

std::string WorkerName(int workerIndex) {
    return "Thread" + std::to_string(workerIndex + 1);
}

std::string WorkerOf(const TPlannedTile& tile, int threads) {
    // The remainder picks the worker: with 3 threads, position 3 belongs to index 0, Thread1, and
    // position 1 to index 1, Thread2.
    return WorkerName(tile.Seq % threads);
}

std::string Position(const TPlannedTile& tile) {
    // The log joins column and row with a hyphen, the file name in TileFile with an underscore.
    return std::to_string(tile.X) + "-" + std::to_string(tile.Y);
}

std::string TileFile(const TPlannedTile& tile) {
    return std::to_string(tile.X) + "_" + std::to_string(tile.Y) + ".jpg";
}

// A tile request as it reaches the tile service through the proxy: the
// absolute URL of the tile host picked by the position's mirror digit.
std::string ProxiedRequest(const TPlannedTile& tile, int status) {
    // Position 7 goes to mirror h3, since 7 % 4 = 3.
    return "GET http://h" + std::to_string(tile.Seq % 4) + ".ortho.tiles.virtualearth.net/tiles/h" +
           tile.Key + ".jpeg?g=" + TileVersion + " " + std::to_string(status);
}

// "GET <target> <status>" of each access-log line "<request line> <status>";
// the default port that a proxy may add to the target is dropped.
std::vector<std::string> ArrivedRequests(const std::string& accessLog) {
    std::vector<std::string> requests;
    std::istringstream lines(accessLog);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string method, target, protocol, status;
        fields >> method >> target >> protocol >> status;
        // Erases the three characters of ":80" and keeps the slash that starts the path.
        if (const size_t port = target.find(":80/"); port != std::string::npos)
            target.erase(port, 3);
        requests.push_back(method + " " + target + " " + status);
    }
    // Requests of parallel workers arrive in no fixed order, so both sides are compared sorted; a
    // tile asked for twice stays in the list twice.
    std::sort(requests.begin(), requests.end());
    return requests;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

// Lines of one worker: its number followed by a blank or a colon.
std::vector<std::string> LinesOf(const std::vector<std::string>& lines, const std::string& worker) {
    // The character after the name keeps Thread1 apart from Thread10. The explaining entries after
    // a 404 and a ban carry no name and drop out here.
    std::vector<std::string> own;
    for (const std::string& line : lines)
        if (StartsWith(line, worker + " ") || StartsWith(line, worker + ":"))
            own.push_back(line);
    return own;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The real main window on a temporary program folder; its workers reach the
// tile hosts only through tinyproxy, which hands every request on to nginx.
// Both servers run on loopback and end with the test, however it ends.
class ProxiedJobTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        ASSERT_EQ(access(NginxProgram, X_OK), 0)
            << NginxProgram
            << " is missing: scripts/setup installs it (Debian package nginx-light)";
        ASSERT_EQ(access(TinyproxyProgram, X_OK), 0)
            << TinyproxyProgram
            << " is missing: scripts/setup installs it (Debian package tinyproxy)";
        ASSERT_TRUE(ServerDir.isValid());
        // Run as root, nginx's workers and tinyproxy become nobody and must reach their files.
        ASSERT_EQ(chmod(ServerPath().c_str(), PublicMode), 0);

        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("blankimg")));
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("save")));
        WriteFileAtomically(Folder() + "blankimg/blank.jpg", Blank);
        // The tile version is the eighth field of the parameter line and comes back as g= in the
        // tile URLs.
        WriteServerParams("a,b,c,d,e,f,g," + TileVersion + "\r\n");
        // An ASSERT in a helper returns only from that helper; the wrapper makes SetUp stop too.
        ASSERT_NO_FATAL_FAILURE(WriteTileService());
        ASSERT_NO_FATAL_FAILURE(StartNginx());
        ASSERT_NO_FATAL_FAILURE(StartTinyproxy());

        TIdHTTP::SetTestHostRedirect(0);
        Form = std::make_unique<TForm1>(nullptr);
        // The server-parameter file is in place: its fetch would leave loopback.
        ServerParamsLoaded = true;
        Form->show();
    }

    void TearDown() override {
        // A test that failed early can leave a job running. The same button stops it, and the
        // workers should be done before the form and then the servers go away. Form is null if
        // SetUp ended before creating it.
        if (Form && Caption() == "Stop") {
            Form->BitBtn1Click();
            WaitForFinished();
        }
        Form.reset();
        Tinyproxy.Stop();
        Nginx.Stop();
        ProgramFolderTest::TearDown();
    }

    std::string ServerPath() const { return ServerDir.path().toStdString(); }
    std::string SaveFolder() const { return Folder() + "save/"; }
    std::string TileFolder() const { return SaveFolder() + "Job/"; }

    void WriteTileService() {
        const std::string tiles = ServerPath() + "/www/tiles";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tiles)));
        ASSERT_EQ(chmod((ServerPath() + "/www").c_str(), PublicMode), 0);
        ASSERT_EQ(chmod(tiles.c_str(), PublicMode), 0);
        for (const TPlannedTile& tile : Tiles) {
            // Without a file nginx answers 404. The banned tile does get a file: its refusal comes
            // from the key that StartNginx puts into the configuration.
            if (tile.Role == TRole::Missing)
                continue;
            const std::string path = tiles + "/h" + tile.Key + ".jpeg";
            WriteFileAtomically(path, TileBody(tile));
            ASSERT_EQ(chmod(path.c_str(), PublicFileMode), 0);
        }
    }

    static std::string UserLine(const std::string& rootOnly) {
        // Only root can change to another user; for anyone else the line stays out of the
        // configuration.
        return geteuid() == 0 ? rootOnly : std::string();
    }

    void StartNginx() {
        const std::string prefix = ServerPath();
        const std::string config = prefix + "/nginx.conf";
        // The configuration must name the listening port, so it is written in the callback, where
        // the port is known. "daemon off" keeps nginx in the foreground, so it stays the process
        // that was started and can be stopped.
        NginxPort = Nginx.StartOnFreePort(
            NginxProgram,
            {"-e", prefix + "/error.log", "-p", prefix, "-c", config, "-g",
             "daemon off; pid " + prefix + "/nginx.pid;"},
            prefix + "/nginx.out", [&](int port) {
                WriteFileAtomically(config,
                                    FilledTemplate(TESSELLANE_E2E_CONFIGS "/nginx.conf.in",
                                                   {{"USER_LINE", UserLine("user nobody nogroup;")},
                                                    {"PREFIX", prefix},
                                                    {"PORT", std::to_string(port)},
                                                    {"ROOT", prefix + "/www"},
                                                    {"BANNED_KEYS", BannedTile(Tiles).Key}}));
            });
        ASSERT_NE(NginxPort, 0) << Nginx.Failure();
    }

    void StartTinyproxy() {
        const std::string prefix = ServerPath();
        // The configuration path has to stay the last of the arguments, since it is taken from
        // there.
        const std::string config = TinyproxyArguments().back();
        const std::string log = prefix + "/tinyproxy.log";
        // tinyproxy opens its log only after it has become nobody.
        WriteFileAtomically(log, {});
        // The log belongs to the user who runs the test, so the account nobody gets its access
        // through the rights for others.
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(log),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                              QFile::WriteOther));
        ProxyPort = Tinyproxy.StartOnFreePort(
            TinyproxyProgram, TinyproxyArguments(), TinyproxyOutput(), [&](int port) {
                WriteFileAtomically(
                    config, FilledTemplate(TESSELLANE_E2E_CONFIGS "/tinyproxy.conf.in",
                                           {{"USER_LINES", UserLine("User nobody\nGroup nogroup")},
                                            {"PREFIX", prefix},
                                            {"PORT", std::to_string(port)},
                                            {"USERNAME", ProxyUser},
                                            {"PASSWORD", ProxySecret},
                                            {"UPSTREAM_PORT", std::to_string(NginxPort)}}));
            });
        ASSERT_NE(ProxyPort, 0) << Tinyproxy.Failure();
    }

    std::vector<std::string> TinyproxyArguments() const {
        return {"-d", "-c", ServerPath() + "/tinyproxy.conf"};
    }
    std::string TinyproxyOutput() const { return ServerPath() + "/tinyproxy.out"; }

    // The proxy back on the port that the options name.
    void RestartTinyproxy() {
        // Uses Start with the old port instead of looking for a free one: the configuration file
        // and the stored options both still name it.
        ASSERT_TRUE(Tinyproxy.Start(TinyproxyProgram, TinyproxyArguments(), TinyproxyOutput(),
                                    ProxyPort))
            << Tinyproxy.Failure();
    }

    // The options as the options dialog stores them: the password protected.
    void WriteProxyOptions(const std::string& password) {
        // The form exists already when a test calls this, and one test changes the password
        // between two jobs, so the program has to read the file when a job begins.
        const std::string stored = ProtectPassword(password);
        ASSERT_TRUE(IsProtectedPassword(stored));
        WriteConfig("[IniParas]\r\nSleepSeconds=0\r\n[Proxy]\r\nUseProxy=1\r\nProxyServer=127.0.0."
                    "1\r\nProxyPort=" +
                    std::to_string(ProxyPort) + "\r\nProxyUsername=" + ProxyUser +
                    "\r\nProxyPassword=" + stored + "\r\n");
    }

    void Set(const char* edit, const std::string& text) {
        Control<QLineEdit>(*Form, edit)->setText(QString::fromStdString(text));
    }

    std::string Caption() const {
        return Control<QPushButton>(*Form, "BitBtn1")->text().toStdString();
    }

    // Looks through all recorded boxes, so a box left from an earlier job would end the next wait
    // at once.
    bool Finished() const {
        return std::any_of(Boxes.begin(), Boxes.end(), [](const TMessageBoxRecord& box) {
            return box.Text == "Download finished!";
        });
    }

    void WaitForFinished() {
        QElapsedTimer clock;
        clock.start();
        while (!Finished() && clock.elapsed() < JobTimeoutMs) {
            // Queued events for the window are handled only while this loop pumps them; a plain
            // sleep would hold up the window's part of the job.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        ASSERT_TRUE(Finished()) << "timed out";
    }

    void RunJob(const TJobInputs& inputs) {
        // Guards the plan: if the inputs covered other tiles, the later comparisons would fail for
        // a misleading reason.
        ASSERT_EQ(LongitudeToTileX(std::stod(inputs.Left), inputs.Zoom), MinX);
        ASSERT_EQ(LongitudeToTileX(std::stod(inputs.Right), inputs.Zoom), MaxX);
        ASSERT_EQ(LatitudeToTileY(std::stod(inputs.Bottom), inputs.Zoom), MinY);
        ASSERT_EQ(LatitudeToTileY(std::stod(inputs.Top), inputs.Zoom), MaxY);
        Set("Edit1", inputs.Left);
        Set("Edit3", inputs.Right);
        Set("Edit2", inputs.Top);
        Set("Edit4", inputs.Bottom);
        Set("Edit5", std::to_string(inputs.Zoom));
        Set("Edit10", std::to_string(inputs.Threads));
        Set("Edit6", SaveFolder());
        Set("Edit11", "Job.tsln");
        Form->BitBtn1Click();
        // The caption shows that the job got started instead of being refused.
        ASSERT_EQ(Caption(), "Stop");
        ASSERT_NO_FATAL_FAILURE(WaitForFinished());
        EXPECT_EQ(Caption(), "Download");
        // Boxes has to be empty when RunJob is called. front() exists here, as the wait has seen
        // the final box.
        ASSERT_EQ(Boxes.size(), 1u) << Boxes.front().Text;
    }

    std::vector<std::string> LogEntries() const { return ::LogEntries(*Form); }

    // The workers' lines: after the head with its proxy lines, before the closing lines.
    std::vector<std::string> WorkerLines() const {
        const std::vector<std::string> entries = LogEntries();
        // EXPECT instead of ASSERT, because a function that returns a value can't use ASSERT. At
        // least 45 entries are needed: 37 of the head, one of a worker, 7 at the end.
        EXPECT_GT(entries.size(), ProxyHeadLines + ClosingLines);
        if (entries.size() <= ProxyHeadLines + ClosingLines)
            return {};
        EXPECT_EQ(entries[ProxyHeadLines - 1], HeadRule);
        return {entries.begin() + ProxyHeadLines, entries.end() - ClosingLines};
    }

    std::vector<std::string> TileFolderNames() const {
        std::vector<std::string> names;
        // A folder that doesn't exist gives an empty list, the same as an empty folder.
        for (const QString& name :
             QDir(QString::fromStdString(TileFolder())).entryList(QDir::Files | QDir::Hidden))
            names.push_back(name.toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string AccessLog() const { return ReadWholeFile(ServerPath() + "/access.log"); }

    // Form is declared last and so is destroyed first; the servers follow, and their folder goes
    // after them.
    const std::vector<TPlannedTile> Tiles = PlannedTiles();
    QTemporaryDir ServerDir;
    TServerProcess Nginx;
    TServerProcess Tinyproxy;
    int NginxPort = 0;
    int ProxyPort = 0;
    std::unique_ptr<TForm1> Form;
};

// A role says what the server holds; an outcome also depends on the number of workers, which
// decides whose share the ban cuts short.
enum class TOutcome { Saved, Blanked, Banned, NotAsked };

// Each tile's file as the outcome leaves it: nginx's bytes, the blank, or none.
void ExpectTileFiles(const std::vector<TPlannedTile>& tiles, const std::vector<TOutcome>& outcomes,
                     const std::string& tileFolder) {
    for (size_t i = 0; i < tiles.size(); ++i) {
        const std::string file = tileFolder + TileFile(tiles[i]);
        SCOPED_TRACE("tile " + Position(tiles[i]) + " key " + tiles[i].Key);
        switch (outcomes[i]) {
        case TOutcome::Saved:
            // For an Empty tile the expected content is empty: a 200 without a body is stored as
            // it is and not replaced by the blank.
            EXPECT_EQ(ReadWholeFile(file), TileBody(tiles[i])) << "byte for byte as nginx served it";
            break;
        case TOutcome::Blanked:
            EXPECT_EQ(ReadWholeFile(file), Blank);
            break;
        case TOutcome::Banned:
        case TOutcome::NotAsked:
            EXPECT_FALSE(FileExists(file));
            break;
        }
    }
}

// What the walk makes of each tile: a worker ends at its ban, so the rest of
// its share is never asked for while the other workers go on.
std::vector<TOutcome> ExpectedOutcomes(const std::vector<TPlannedTile>& tiles, int threads) {
    std::set<int> bannedWorkers;
    std::vector<TOutcome> outcomes;
    for (const TPlannedTile& tile : tiles) {
        // The tiles come in walk order, so a ban is met before the rest of its share. With 3
        // workers, 7 % 3 = 1 bans worker 1, and positions 10, 13 and 16 are not asked for; with
        // one worker that is 8 to 16.
        const int worker = tile.Seq % threads;
        if (bannedWorkers.count(worker)) {
            outcomes.push_back(TOutcome::NotAsked);
            continue;
        }
        switch (tile.Role) {
        case TRole::Stored:
        case TRole::Empty:
            outcomes.push_back(TOutcome::Saved);
            break;
        case TRole::Missing:
            outcomes.push_back(TOutcome::Blanked);
            break;
        case TRole::Banned:
            outcomes.push_back(TOutcome::Banned);
            bannedWorkers.insert(worker);
            break;
        }
    }
    return outcomes;
}

TEST_F(ProxiedJobTest,
       JobThroughTinyproxyToNginxStoresTilesBlanksMissingOnesAndEndsTheBannedWorker) {
    ASSERT_NO_FATAL_FAILURE(WriteProxyOptions(ProxySecret));
    const TJobInputs job;
    ASSERT_NO_FATAL_FAILURE(RunJob(job));
    EXPECT_EQ(Boxes[0].Text, "Download finished!");

    const std::vector<TOutcome> outcomes = ExpectedOutcomes(Tiles, job.Threads);
    // All three lists are built from the outcomes: 9 saved, 3 blanked, 1 banned and 3 not asked
    // for give 13 requests and 12 files.
    std::vector<std::string> expectedLines;
    std::vector<std::string> expectedRequests;
    std::vector<std::string> expectedFiles;
    for (size_t i = 0; i < Tiles.size(); ++i) {
        const TPlannedTile& tile = Tiles[i];
        const std::string worker = WorkerOf(tile, job.Threads);
        switch (outcomes[i]) {
        case TOutcome::Saved:
            expectedLines.push_back(worker + ":seq=" + std::to_string(tile.Seq) +
                                    ", file=" + Position(tile) + ".jpg  ->ok!");
            expectedRequests.push_back(ProxiedRequest(tile, 200));
            expectedFiles.push_back(TileFile(tile));
            break;
        case TOutcome::Blanked:
            // A 404 gives three entries in a row: the status with the key, the explanation and the
            // note on the blank image.
            expectedLines.push_back(worker + " 404 Not Found->" + tile.Key);
            expectedLines.push_back(NotFoundLine);
            expectedLines.push_back(worker + ":" + Position(tile) + " got a blank image!");
            expectedRequests.push_back(ProxiedRequest(tile, 404));
            expectedFiles.push_back(TileFile(tile));
            break;
        case TOutcome::Banned:
            expectedLines.push_back(worker + " 403 Forbidden->" + tile.Key);
            expectedLines.push_back(BannedLine);
            expectedRequests.push_back(ProxiedRequest(tile, 403));
            break;
        case TOutcome::NotAsked:
            break;
        }
    }
    ExpectTileFiles(Tiles, outcomes, TileFolder());
    for (int worker = 0; worker < job.Threads; ++worker)
        expectedLines.push_back(WorkerName(worker) + " Finished.");
    ASSERT_EQ(std::count(outcomes.begin(), outcomes.end(), TOutcome::NotAsked), 3)
        << "the plan bans mid-share";

    const std::vector<std::string> workerLines = WorkerLines();
    // The workers' lines can mix in any order, so the whole is compared sorted first, and then
    // each worker's own lines unsorted. expectedLines follows the walk, so filtering it by worker
    // gives the order that worker must keep.
    EXPECT_EQ(Sorted(workerLines), Sorted(expectedLines));
    for (int worker = 0; worker < job.Threads; ++worker)
        EXPECT_EQ(LinesOf(workerLines, WorkerName(worker)),
                  LinesOf(expectedLines, WorkerName(worker)))
            << "each worker's lines in its own order";

    std::sort(expectedRequests.begin(), expectedRequests.end());
    EXPECT_EQ(ArrivedRequests(AccessLog()), expectedRequests)
        << "every tile once, in absolute form from the proxy";
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(TileFolderNames(), expectedFiles) << "no other file in the tile folder";

    const std::vector<std::string> entries = LogEntries();
    ASSERT_GT(entries.size(), ProxyHeadLines);
    // Takes entries 4 to 7; the password line is entry 8, and the empty entry 9 closes the block.
    const std::vector<std::string> proxyHead(entries.begin() + 4, entries.begin() + 8);
    const std::vector<std::string> expectedHead{"Using Proxy:", "Proxy Server:127.0.0.1",
                                                "Proxy Port:" + std::to_string(ProxyPort),
                                                std::string("ProxyUsername:") + ProxyUser};
    EXPECT_EQ(proxyHead, expectedHead);
    const std::string passwordLabel = "ProxyPassword:";
    EXPECT_TRUE(StartsWith(entries[8], passwordLabel)) << entries[8];
    EXPECT_GT(entries[8].size(), passwordLabel.size()) << "a mask stands for the password";
    EXPECT_EQ(entries[9], "");

    const std::string logFile = ReadWholeFile(SaveFolder() + "Job_log.txt");
    std::string expectedLog;
    // Each entry ends in CR LF in the file, while the two-line messages keep their lone LF inside.
    for (const std::string& entry : entries)
        expectedLog += entry + "\r\n";
    EXPECT_EQ(logFile, expectedLog)
        << "the log file is the window's entries, line feeds inside kept";
    EXPECT_EQ(logFile.find(ProxySecret), std::string::npos) << "the password never reaches the log";
}

// The first tile of a worker's share in the walk.
const TPlannedTile& FirstTileOf(const std::vector<TPlannedTile>& tiles, int workerIndex,
                                int threads) {
    // Worker 0 does not get the first tile when there are several workers: with 3 threads its
    // first is position 3, while worker 1 starts at 1 and worker 2 at 2. There must be at least as
    // many tiles as workers, or the search finds nothing to refer to.
    return *std::find_if(tiles.begin(), tiles.end(), [&](const TPlannedTile& t) {
        return t.Seq % threads == workerIndex;
    });
}

// A refusal by the proxy says nothing about the tiles: the worker ends at
// its first tile, no blank tile is placed, and the right password then
// fetches every tile.
TEST_F(ProxiedJobTest, WrongProxyPasswordEndsTheWorkerWithoutBlankTiles) {
    ASSERT_NO_FATAL_FAILURE(WriteProxyOptions("not-the-password"));
    TJobInputs job;
    job.Threads = 1;
    ASSERT_NO_FATAL_FAILURE(RunJob(job));

    const std::vector<std::string> workerLines = WorkerLines();
    ASSERT_EQ(workerLines.size(), 2u);
    // tinyproxy 1.11 refuses proxy credentials with 401, later releases with 407.
    const std::string prefix = "Thread1 ";
    // Cuts out the text between the name and the arrow, so "Thread1 401 Unauthorized->" plus a key
    // gives "401 Unauthorized".
    const std::string refusal =
        workerLines[0].substr(prefix.size(), workerLines[0].find("->") - prefix.size());
    EXPECT_TRUE(refusal == "401 Unauthorized" || refusal == "407 Proxy Authentication Required")
        << refusal;
    EXPECT_EQ(workerLines, (std::vector<std::string>{prefix + refusal + "->" + Tiles[0].Key,
                                                     "Thread1 Finished."}));
    EXPECT_EQ(TileFolderNames(), std::vector<std::string>{}) << "no blank tile";
    EXPECT_EQ(AccessLog(), "") << "no request passed the proxy";

    ASSERT_NO_FATAL_FAILURE(WriteProxyOptions(ProxySecret));
    Boxes.clear();
    ASSERT_NO_FATAL_FAILURE(RunJob(job));
    // One worker walks alone here and meets the ban at position 7, so ExpectedOutcomes gives five
    // saved tiles, a blank for position 2 and no file from 7 on.
    ExpectTileFiles(Tiles, ExpectedOutcomes(Tiles, job.Threads), TileFolder());
}

// A stopped proxy refuses the connection: every worker ends at its first
// tile without a blank, and with the proxy back Download fetches them all.
TEST_F(ProxiedJobTest, ProxyDownEndsEveryWorkerAndTheNextDownloadFetchesEveryTile) {
    ASSERT_NO_FATAL_FAILURE(WriteProxyOptions(ProxySecret));
    // SetUp had the proxy running, so ProxyPort is known and stored in the options, but nothing
    // listens there any more.
    Tinyproxy.Stop();
    const TJobInputs job;
    ASSERT_NO_FATAL_FAILURE(RunJob(job));

    std::vector<std::string> expectedLines;
    for (int worker = 0; worker < job.Threads; ++worker) {
        // The error text itself holds a CR LF, yet it stays within one log entry.
        expectedLines.push_back(WorkerName(worker) + " Socket Error # 10061\r\nConnection refused.->" +
                                FirstTileOf(Tiles, worker, job.Threads).Key);
        expectedLines.push_back(WorkerName(worker) + " Finished.");
    }
    EXPECT_EQ(Sorted(WorkerLines()), Sorted(expectedLines));
    EXPECT_EQ(TileFolderNames(), std::vector<std::string>{}) << "no blank tile";

    ASSERT_NO_FATAL_FAILURE(RestartTinyproxy());
    Boxes.clear();
    ASSERT_NO_FATAL_FAILURE(RunJob(job));
    ExpectTileFiles(Tiles, ExpectedOutcomes(Tiles, job.Threads), TileFolder());
}

} // namespace
