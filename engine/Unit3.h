#pragma once

#include "Classes.h"
#include "DownloadHost.h"
#include "IdHTTP.h"
#include "SysUtils.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

// Decimal text of a tile number: no leading zeros or blanks, "-" when negative.
AnsiString SeqToStr(int value);

// The download worker of one thread of a job. Created in the GUI thread,
// which it reaches only through its host: the constructor copies the host's
// values, and the run's status lines and its end reach the host through
// synchronous calls. Its thread starts when the constructor has returned
// (unless created suspended) and walks the whole tile rectangle, fetching
// and storing the tiles of its own share. A stop request ends the request in
// progress; a tile counts as finished only once its file is on disk, and a
// failure in which the tile service said nothing about the tile (network,
// proxy, a time bound, "not now") ends the run without a blank tile. The run
// makes its ThreadDone call exactly once, whatever ends it. LastX/LastY may
// be read from any thread.
class TDownThread final : public TThread {
public:
    TDownThread(TDownloadHost& Host, bool CreateSuspended, int MinX, int MaxX, int MinY, int MaxY,
                int Zoom, int ThreadCount, AnsiString SavePath, AnsiString ProjectBaseName,
                int StartX, int StartY);
    ~TDownThread() override;

    // Column and row of the last tile finished (saved or blanked); 0 before the first.
    std::atomic<int> LastX{0};
    std::atomic<int> LastY{0};
    // The same tile as one pair: LastX and LastY read one after the other
    // may name a new column with the previous row.
    std::pair<int, int> LastFinished() const;

    // Repeats of one request whose failure says the connection was reset.
    static constexpr int MaxResetRepeats = 5;
    // Last-resort bound on one tile request, connecting included: a slow but
    // live reply ends only below the HTTP layer's speed floor.
    static constexpr int TileRequestTotalBoundSeconds = 600;
    // Bounds of the pause after a saved tile, in seconds.
    static constexpr int MinSleepSeconds = 0;
    static constexpr int MaxSleepSeconds = 600;

protected:
    void Execute() override;

private:
    enum class TileOutcome { Done, EndRun };

    void DownloadTiles();
    void StartRun();
    void Walk();
    TileOutcome FetchTile(int x, int y, int tileSeq);
    void GetRepeatingResets(const AnsiString& url, TMemoryStream& stream);
    TileOutcome HandleFailedFetch(int x, int y, const AnsiString& tileKey,
                                  const Exception* failure);
    void CreateHttpClient();
    void PlaceBlankTile(int x, int y);
    void RecordFinished(int x, int y);
    void Pause() const;
    void EndRun();

    void SendStatus(AnsiString text);
    void ShowStatus();
    void ThreadDone();

    TDownloadHost& Host;
    int MinX;
    int MaxX;
    int MinY;
    int MaxY;
    int Zoom;
    int ThreadCount;
    int StartX;
    int StartY;
    int SleepSeconds;
    AnsiString SavePath;
    AnsiString UrlPrefix;
    AnsiString UrlHostPath;
    AnsiString UrlSuffix;
    AnsiString ProjectBaseName;
    AnsiString StatusText;
    std::unique_ptr<TIdHTTP> Http;
    int ThreadIndex;

    TProxySettings Proxy;
    AnsiString BlankTilePath;
    // "Thread" + n, the head of this worker's status lines.
    AnsiString ThreadName;
    AnsiString TileFolder;
    int ResumeSeq = 0;
    std::atomic<uint64_t> LastTile{0};
};
