#pragma once

#include "BackgroundTask.h"
#include "DownloadHost.h"
#include "FileIO.h"
#include "JobSaves.h"
#include "Shell.h"
#include "SysUtils.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QCloseEvent;
class QShowEvent;
class QTimer;
class TDownThread;
class TStringList;
struct TTileRect;

namespace Ui {
class TForm1;
}

// Every per-thread table of a job has this many entries.
inline constexpr int MaxDownThreads = 8;

// The maker's addresses.
inline constexpr const char* HomepageAddress = "http://www.tessellane.example/tsln/";
inline constexpr const char* ServerParamAddress = "http://www.tessellane.example/s/s.txt";
inline constexpr const char* SupportMailAddress = "mailto:support@tessellane.example";

// The main window: the job inputs, the paths and addresses fixed at start-up,
// the settings, the current job's tile range and thread bookkeeping, and the
// log window. Lives in the GUI thread; workers reach it only through
// TDownloadHost.
class TForm1 : public QMainWindow, public TDownloadHost {
public:
    explicit TForm1(QWidget* owner);
    ~TForm1() override;

    // Handlers, run behind the platform's guard when the window calls them.
    void BitBtn1Click();
    void Button1Click();
    void Homepage1Click();
    void Usermanual1Click();
    void About1Click();
    void FormShow();
    void Timer1Timer();
    void Exit1Click();
    void ConvertLongitudeorLatitudetodegreen1Click();
    void Vistrel1Click();
    void Viewlognow1Click();
    void LoadParametersfromprojectfilel1Click();
    void Options2Click();
    void CombineImages1Click();
    void Downloadsingleimage1Click();

    // TDownloadHost
    int GetThreadsCreated() const override;
    AnsiString GetUrlSuffix() const override;
    int GetSleepSeconds() const override;
    TProxySettings GetProxySettings() const override;
    AnsiString GetBlankTilePath() const override;
    void AppendLogLine(const AnsiString& line) override;
    void DecrementThreadsRunning() override;

    // The job timer: disabled, 1000 ms; its tick runs Timer1Timer.
    QTimer* const Timer1;

    // Chooses a project file; keeps the last choice as the next starting name.
    TOpenDialog OpenDialog1;

    int MinX = 0;
    int MaxX = 0;
    int MinY = 0;
    int MaxY = 0;
    AnsiString SavePath;
    AnsiString LogFileName;
    AnsiString ProjectFileName;
    AnsiString HomepageUrl;
    AnsiString ManualFile;
    AnsiString MailUrl;
    AnsiString ConfigFile;
    AnsiString ServerParamFile;
    AnsiString ServerParamUrl;
    AnsiString TileVersion;
    AnsiString DefaultPath;
    int DefaultZoom = 0;
    int DefaultThreadCount = 0;
    AnsiString UrlSuffix;
    int SleepSeconds = 0;
    AnsiString ProxyServer;
    AnsiString ProxyUsername;
    AnsiString ProxyPassword;
    AnsiString ProxyPort;
    bool UseProxy = false;
    int ThreadsCreated = 0;
    int ThreadCount = 0;
    int ThreadsRunning = 0;
    AnsiString PrevLeftLongitude;
    AnsiString PrevRightLongitude;
    AnsiString PrevTopLatitude;
    AnsiString PrevBottomLatitude;
    AnsiString PrevZoom;
    AnsiString PrevThreadCount;
    AnsiString PrevFolder;
    AnsiString PrevFileName;

    // Ends the process when the window closes during a job; tests replace it.
    std::function<void()> EndProcessHandler;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // The job start's server-parameter step: the download while this run has
    // not stored the file yet, then ReadTileVersion.
    void RunServerParameterStep();
    // Fetches the server-parameter file into ServerParamFile; only a failed store escapes.
    void LoadServerParameters();
    // Sets TileVersion from item 7 of ServerParamFile's first line; raises when there is none.
    void ReadTileVersion();

    std::unique_ptr<Ui::TForm1> ui;

private:
    // What one Download click computes for the later steps of the same click.
    struct TJobStart {
        int Zoom = 0;
        int TileTotal = 0;
        long double West = 0, East = 0, South = 0, North = 0;
        AnsiString ProjectBaseName;
        AnsiString TileFolder;
        std::array<int, MaxDownThreads> StartX{};
        std::array<int, MaxDownThreads> StartY{};
    };

    void ConnectHandlers();

    void AssignProxySettings(const TProxySettings& proxy);
    void ReadClickSettings();
    void StopClick();
    void StartJob();
    void StartLockedJob(const TJobStart& job, const TTileRect& rect);
    void KeepLockOnlyForARunningJob();
    bool ReadJobInputs(TJobStart& job);
    void DecideResume(TJobStart& job);
    bool StoredJobMatchesInputs(const AnsiString& projectPath);
    void WriteNewProjectFile(const TJobStart& job);
    void WriteNewLogHead(const TJobStart& job);
    void WriteResumedLogHead();
    void CreateWorkers(const TJobStart& job);
    void AbandonFailedStart();
    void StopJob();
    void CompleteJob();
    TCompletionSave TakeCompletionSave() const;
    TProgressKeys WorkerProgress(int index) const;
    TProgressKeys AllProgress() const;
    TPeriodicSave TakePeriodicSave() const;
    void StartPeriodicSave();
    void ReportPeriodicSave(const TPeriodicSave& save);
    void ReportSaveFailure(bool& failing, const TSaveFailure& failure);
    void SaveAtExit();
    bool JobRunning() const;
    void EndProcessDuringJob();

    // Of the settings read by the last click: false when the stored proxy
    // password is protected and this user's key cannot open it.
    bool ProxyPasswordReadable = true;

    bool ProgressSaveFailing = false;
    bool LogSaveFailing = false;

    bool FormShown = false;

    // Held from a job's start to its end: another process cannot run the job.
    TFileLock JobLock;

    // Runs the saves' file work; the last member, so that it ends first.
    TBackgroundTask Saver;
};

extern TForm1* Form1;
extern std::array<TDownThread*, MaxDownThreads> DownThreads;
extern bool ResumeJob;
extern int TimerTicks;
extern bool ServerParamsLoaded;
extern TStringList* ServerParamList;
extern const AnsiString AppVersion;

// The program folder, ending in "/": the executable's folder unless a test
// has pointed it elsewhere. Every file beside the executable is found from it.
AnsiString ApplicationFolder();
// Empty restores the executable's folder.
void SetApplicationFolder(const AnsiString& folder);
