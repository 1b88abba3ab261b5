#pragma once

#include "DownloadHost.h"

#include <chrono>
#include <functional>
#include <vector>

// A TDownloadHost without a window, for engine tests and benchmarks: the
// values a worker copies are plain members, and the calls a worker makes in
// the GUI thread are recorded. Used only in the GUI thread (the thread of
// the QCoreApplication), as the main window would be.
namespace test_support {

class RecordingHost final : public TDownloadHost {
public:
    int GetThreadsCreated() const override { return ThreadsCreated; }
    AnsiString GetUrlSuffix() const override { return UrlSuffix; }
    int GetSleepSeconds() const override { return SleepSeconds; }
    TProxySettings GetProxySettings() const override { return Proxy; }
    AnsiString GetBlankTilePath() const override { return BlankTilePath; }

    // Runs OnAppendLogLine first (which may raise), then records the line.
    void AppendLogLine(const AnsiString& line) override;
    void DecrementThreadsRunning() override;

    int ThreadsCreated = 0;
    AnsiString UrlSuffix = ".jpeg?g=1";
    int SleepSeconds = 0;
    TProxySettings Proxy;
    AnsiString BlankTilePath;

    std::function<void(const AnsiString&)> OnAppendLogLine;
    std::vector<AnsiString> Lines;
    int ThreadsRunning = 0;
    int ThreadDoneCalls = 0;
};

// Serves the GUI thread's event loop until done() holds or the time is up;
// returns done().
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace test_support
