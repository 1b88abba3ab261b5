#include "Unit3.h"

#include "Commonfunc.h"
#include "Exception.h"
#include "FileIO.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace {

constexpr int MirrorCount = 4;

const char* const ResetMark = "10054";
const char* const BannedMarks[] = {"302", "403"};
const char* const NotFoundMark = "404";

const char* const BannedLine = "Error: may be your IP is banned now.\nPlease try again later.";
const char* const NotFoundLine =
    "Error: the image is not found on server.\nPlease enter a small zoom to try.";

// Failures in which the tile service said nothing about the tile: the worker
// ends without a blank tile, so that a later Download fetches the tile again.
struct TWorkerEndingFailure {
    THttpFailureKind Kind;
    int Code; // AnyCode: every failure of the kind
};

constexpr int AnyCode = 0;

constexpr TWorkerEndingFailure WorkerEndingFailures[] = {
    {THttpFailureKind::SocketError, AnyCode},
    {THttpFailureKind::TimedOut, AnyCode},
    {THttpFailureKind::ClosedEarly, AnyCode},
    {THttpFailureKind::Unsent, AnyCode},
    {THttpFailureKind::ProxyRefused, AnyCode},
    // "Not now", like the ban.
    {THttpFailureKind::StatusReply, 429},
    {THttpFailureKind::StatusReply, 502},
    {THttpFailureKind::StatusReply, 503},
    {THttpFailureKind::StatusReply, 504},
};

bool EndsTheWorker(const EHttpError& failure) {
    return std::any_of(std::begin(WorkerEndingFailures), std::end(WorkerEndingFailures),
                       [&](const TWorkerEndingFailure& ending) {
                           return ending.Kind == failure.Kind &&
                                  (ending.Code == AnyCode || ending.Code == failure.Code);
                       });
}

bool Contains(const AnsiString& text, const char* mark) {
    return text.find(mark) != AnsiString::npos;
}

bool IsBanned(const AnsiString& message) {
    return std::any_of(std::begin(BannedMarks), std::end(BannedMarks),
                       [&](const char* mark) { return Contains(message, mark); });
}

// The walk number of the tile `column` columns and `row` rows into the
// rectangle; a resume position from outside it cannot overflow.
int ResumeSeqOf(long long column, long long rowsPerColumn, long long row) {
    const long long seq = column * rowsPerColumn + row + 1;
    return static_cast<int>(std::clamp<long long>(seq, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

} // namespace

AnsiString SeqToStr(int value) {
    return IntToStr(value);
}

TDownThread::TDownThread(TDownloadHost& Host, bool CreateSuspended, int MinX, int MaxX, int MinY,
                         int MaxY, int Zoom, int ThreadCount, AnsiString SavePath,
                         AnsiString ProjectBaseName, int StartX, int StartY)
    : TThread(CreateSuspended), Host(Host) {
    ThreadIndex = Host.GetThreadsCreated();
    UrlPrefix = "http://h";
    UrlHostPath = AnsiString(TileHostDomain) + "/tiles/h";
    UrlSuffix = Host.GetUrlSuffix();
    SleepSeconds = Host.GetSleepSeconds();
    // The proxy values are taken here, in the GUI thread, as one consistent copy.
    Proxy = Host.GetProxySettings();
    BlankTilePath = Host.GetBlankTilePath();
    this->MinX = MinX;
    this->MaxX = MaxX;
    this->MinY = MinY;
    this->MaxY = MaxY;
    this->Zoom = Zoom;
    this->ThreadCount = ThreadCount;
    this->SavePath = std::move(SavePath);
    this->ProjectBaseName = std::move(ProjectBaseName);
    this->StartX = StartX;
    this->StartY = StartY;
    ThreadName = "Thread" + IntToStr(ThreadIndex + 1);
    AfterConstruction();
}

TDownThread::~TDownThread() {
    TerminateAndWait();
}

void TDownThread::Execute() {
    DownloadTiles();
}

void TDownThread::DownloadTiles() {
    try {
        StartRun();
        Walk();
    } catch (const std::exception& e) {
        // Also a failure raised by ShowStatus: then this line may fail too.
        try {
            SendStatus(ThreadName + " " + e.what());
        } catch (...) {
        }
    } catch (...) {
        // A failure without a message: the end alone tells of it.
    }
    EndRun();
}

void TDownThread::StartRun() {
    CreateHttpClient();
    if (ThreadCount < 1) {
        throw Exception("The thread count " + IntToStr(ThreadCount) + " is below 1");
    }
    TileFolder = SavePath + ProjectBaseName + "/";
    ResumeSeq = 0;
    if (StartX != 0 && StartY != 0) {
        ResumeSeq = ResumeSeqOf(1LL * StartX - MinX, 1LL * MaxY - MinY + 1, 1LL * StartY - MinY);
    }
}

// A proxy port that no request could use ends the run here, before any
// tile is asked for; without a proxy server no request uses the port. A stop
// request ends the request in progress.
void TDownThread::CreateHttpClient() {
    Http = std::make_unique<TIdHTTP>();
    Http->TotalTimeoutSeconds = TileRequestTotalBoundSeconds;
    Http->Cancelled = [this] { return Terminated(); };
    if (Proxy.UseProxy && !Proxy.ProxyServer.empty()) {
        Http->Request.ProxyServer = Proxy.ProxyServer;
        Http->Request.ProxyPort = StrToInt(Proxy.ProxyPort);
        TIdHTTP::CheckProxyPort(Http->Request.ProxyPort);
        Http->Request.ProxyUsername = Proxy.ProxyUsername;
        Http->Request.ProxyPassword = Proxy.ProxyPassword;
    }
}

void TDownThread::Walk() {
    int tileSeq = 0;
    for (int x = MinX; x <= MaxX; ++x) {
        for (int y = MinY; y <= MaxY; ++y) {
            if (Terminated()) {
                return;
            }
            ++tileSeq;
            if (tileSeq <= ResumeSeq || tileSeq % ThreadCount != ThreadIndex) {
                continue;
            }
            if (FetchTile(x, y, tileSeq) == TileOutcome::EndRun) {
                return;
            }
        }
    }
}

TDownThread::TileOutcome TDownThread::FetchTile(int x, int y, int tileSeq) {
    const AnsiString tileKey = TileToKey(x, y, Zoom);
    const char mirrorDigit = static_cast<char>('0' + tileSeq % MirrorCount);
    TMemoryStream stream;
    try {
        GetRepeatingResets(UrlPrefix + mirrorDigit + UrlHostPath + tileKey + UrlSuffix, stream);
    } catch (const Exception& e) {
        return HandleFailedFetch(x, y, tileKey, &e);
    } catch (...) {
        return HandleFailedFetch(x, y, tileKey, nullptr);
    }
    WriteFileAtomically(TileFolder + TileFileName(x, y), stream.Bytes, TDurability::Deferred);
    SendStatus(ThreadName + ":seq=" + SeqToStr(tileSeq) + ", file=" + IntToStr(x) + "-" +
               IntToStr(y) + ".jpg  ->ok!");
    RecordFinished(x, y);
    Pause();
    return TileOutcome::Done;
}

// A reset connection is asked again at once, a bounded number of times, each
// time into an empty stream; a stop request ends the repeats.
void TDownThread::GetRepeatingResets(const AnsiString& url, TMemoryStream& stream) {
    for (int repeats = 0;; ++repeats) {
        stream.Clear();
        try {
            Http->Get(url, stream);
            return;
        } catch (const Exception& e) {
            if (!Contains(e.Message, ResetMark) || repeats == MaxResetRepeats || Terminated()) {
                throw;
            }
        }
    }
}

// The digit tests read the message, as the log shows it; after them the
// failure's kind decides whether the tile service answered about the tile.
TDownThread::TileOutcome TDownThread::HandleFailedFetch(int x, int y, const AnsiString& tileKey,
                                                        const Exception* failure) {
    // A fetch that failed once a stop was requested (cancelled by it, or for
    // any other reason) leaves the tile unfinished, so that a resumed job
    // fetches it again instead of keeping a blank.
    if (Terminated()) {
        return TileOutcome::EndRun;
    }
    if (failure != nullptr) {
        const AnsiString& message = failure->Message;
        SendStatus(ThreadName + " " + message + "->" + tileKey);
        if (IsBanned(message)) {
            SendStatus(BannedLine);
            return TileOutcome::EndRun;
        }
        if (Contains(message, NotFoundMark)) {
            SendStatus(NotFoundLine);
        }
        const auto* httpFailure = dynamic_cast<const EHttpError*>(failure);
        if (httpFailure != nullptr && EndsTheWorker(*httpFailure)) {
            return TileOutcome::EndRun;
        }
    }
    PlaceBlankTile(x, y);
    return TileOutcome::Done;
}

// Never replaces a tile that is already there. A copy that fails for any
// other reason raises, which leaves the tile unfinished and ends the run.
void TDownThread::PlaceBlankTile(int x, int y) {
    CopyFileNoReplace(BlankTilePath, TileFolder + TileFileName(x, y), TDurability::Deferred);
    SendStatus(ThreadName + ":" + IntToStr(x) + "-" + IntToStr(y) + " got a blank image!");
    RecordFinished(x, y);
}

void TDownThread::RecordFinished(int x, int y) {
    LastX.store(x);
    LastY.store(y);
    LastTile.store(static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 | static_cast<uint32_t>(y));
}

std::pair<int, int> TDownThread::LastFinished() const {
    const uint64_t tile = LastTile.load();
    return {static_cast<int>(static_cast<uint32_t>(tile >> 32)), static_cast<int>(static_cast<uint32_t>(tile))};
}

// A stop request made meanwhile takes effect after the pause.
void TDownThread::Pause() const {
    const int seconds = std::clamp(SleepSeconds, MinSleepSeconds, MaxSleepSeconds);
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
}

void TDownThread::EndRun() {
    Http.reset();
    try {
        SendStatus(ThreadName + " Finished.");
    } catch (...) {
        // The end call below is made all the same.
    }
    try {
        Synchronize([this] { ThreadDone(); });
    } catch (...) {
        // Nothing is left to report a failure of the end call to.
    }
}

void TDownThread::SendStatus(AnsiString text) {
    StatusText = std::move(text);
    Synchronize([this] { ShowStatus(); });
}

void TDownThread::ShowStatus() {
    Host.AppendLogLine(StatusText);
}

void TDownThread::ThreadDone() {
    Host.DecrementThreadsRunning();
}
