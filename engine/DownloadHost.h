#pragma once

#include "SysUtils.h"

// The five proxy values a worker uses, copied whole in the GUI thread.
struct TProxySettings {
    bool UseProxy = false;
    AnsiString ProxyServer;
    AnsiString ProxyPort; // text; each worker parses it at the start of its run
    AnsiString ProxyUsername;
    AnsiString ProxyPassword;
};

// What a download worker needs of the main window, and nothing more. The
// main window implements it; the engine's tests implement it without a window.
// The getters are called in the GUI thread by the worker's constructor;
// AppendLogLine and DecrementThreadsRunning run in the GUI thread through the
// worker's synchronous calls.
class TDownloadHost {
public:
    virtual ~TDownloadHost() = default;

    virtual int GetThreadsCreated() const = 0;
    virtual AnsiString GetUrlSuffix() const = 0;
    virtual int GetSleepSeconds() const = 0;
    virtual TProxySettings GetProxySettings() const = 0;
    // program folder + "blankimg/blank.jpg"
    virtual AnsiString GetBlankTilePath() const = 0;

    virtual void AppendLogLine(const AnsiString& line) = 0;
    virtual void DecrementThreadsRunning() = 0;
};
