// The main window's job: start, resume decision, project and list files, log
// head, workers, stop, periodic save and completion. GUI thread only; the
// saves' file work runs on the saver's thread.
#include "Unit1.h"

#include "ui_TForm1.h"

#include "Classes.h"
#include "Commonfunc.h"
#include "DataProtection.h"
#include "Dialogs.h"
#include "Exception.h"
#include "FileIO.h"
#include "IdHTTP.h"
#include "IniFiles.h"
#include "ListFile.h"
#include "ProjectFile.h"
#include "Unit3.h"
#include "UnitOptions.h"
#include "WidgetText.h"

#include <QCloseEvent>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace {

const char* const DownloadCaption = "Download";
const char* const StopCaption = "Stop";
const char* const ProjectExtension = ".tsln";
const char* const LogFileSuffix = "_log.txt";
const char* const ListFileSuffix = "_list.txt";
// Stands for the proxy password in the log head, whatever the password.
const char* const PasswordMask = "********";
const char* const HeadRule = "--------------------------------";
const char* const ContinueRule = "--------------------------------------------";

const char* const XYSection = "XY";
const char* const UnreadablePasswordMessage =
    "The stored proxy password cannot be read. Please enter it again in Options.";

constexpr int ProgressSaveTicks = 4;
constexpr long long MaxTilesPerJob = INT_MAX;
constexpr double MaxLongitude = 180;
constexpr double MaxLatitude = 85;

AnsiString ProgressKey(int n, const char* axis)
{
    AnsiString key(1, 'T');
    key += IntToStr(n);
    key += axis;
    return key;
}

AnsiString SectionLine(const char* section)
{
    AnsiString line(1, '[');
    line += section;
    line += ']';
    return line;
}

// A coordinate input: commas read as points, the leading number taken.
bool ReadCoordinate(const QLineEdit* edit, double& value)
{
    const AnsiString text = CommaAsDecimalPoint(EditText(edit));
    if (!HasLeadingNumber(text))
        return false;
    value = Atof(text);
    return true;
}

// The project file name rule: ".tsln" appended unless the name's extension
// is exactly ".tsln".
AnsiString ProjectFileNameFor(const AnsiString& projectName)
{
    return ExtractFileExt(projectName) == ProjectExtension ? projectName
                                                           : projectName + ProjectExtension;
}

AnsiString WithoutProjectExtension(const AnsiString& projectFileName)
{
    return projectFileName.substr(0, projectFileName.size() - std::char_traits<char>::length(ProjectExtension));
}

// The six range and order tests; the message of the first that fails, or empty.
AnsiString AreaRefusal(double left, double right, double top, double bottom)
{
    if (left < -MaxLongitude || left > MaxLongitude)
        return "Left Longitude should be between -180 and 180.";
    if (right < -MaxLongitude || right > MaxLongitude)
        return "Right Longitude should be between -180 and 180.";
    if (top < -MaxLatitude || top > MaxLatitude)
        return "Top Latitude should be between -85 and 85.";
    if (bottom < -MaxLatitude || bottom > MaxLatitude)
        return "Bottom Latitude should be between -85 and 85.";
    if (left > right)
        return "Left Longitude should less than Right Longitude!";
    if (top < bottom)
        return "Bottom Latitude should less than Top Latitude!";
    return {};
}

AnsiString EdgeText(long double edge)
{
    return FloatToStr(static_cast<double>(edge));
}

// The refusal of a new job whose list file cannot fit in the save folder's
// file system, or empty. Where the free room is unknown the write reports.
AnsiString ListFileRoomRefusal(const AnsiString& savePath, const TTileRect& rect)
{
    const unsigned long long needed = ListFileBytes(rect);
    const std::optional<unsigned long long> free = FreeDiskBytes(savePath);
    if (!free || needed <= *free)
        return {};
    return "Not enough disk space in " + savePath + " for the list file: it needs " + std::to_string(needed) +
           " bytes, " + std::to_string(*free) + " bytes are free. Please enter a smaller area or zoom.";
}

// A proxy password stored protected that this user's key cannot open would
// read as the empty password and have every tile refused by the proxy.
bool StoredProxyPasswordReadable(const TIniFile& ini)
{
    AnsiString password;
    return TryUnprotectPassword(ini.ReadString(ProxySection, ProxyPasswordKey, {}), password);
}

} // namespace

void TForm1::BitBtn1Click()
{
    if (ui->BitBtn1->text() != QLatin1String(DownloadCaption)) {
        StopClick();
        return;
    }
    ReadClickSettings();
    StartJob();
}

// The settings are read first, but whatever that read does, the workers are
// stopped before its failure is reported.
void TForm1::StopClick()
{
    std::exception_ptr readFailure;
    try {
        ReadClickSettings();
    } catch (...) {
        readFailure = std::current_exception();
    }
    StopJob();
    if (readFailure)
        std::rethrow_exception(readFailure);
}

void TForm1::ReadClickSettings()
{
    const TIniFile ini(ConfigFile);
    AssignProxySettings(ReadProxySettings(ini));
    ProxyPasswordReadable = StoredProxyPasswordReadable(ini);
    SleepSeconds = ini.ReadInteger(IniParasSection, SleepSecondsKey, 0);
}

void TForm1::StartJob()
{
    ResumeJob = false;
    if (UseProxy && !ProxyPasswordReadable) {
        ShowMessage(UnreadablePasswordMessage);
        return;
    }
    RunServerParameterStep();
    // The workers' addresses carry the suffix of the window's start-up.
    if (HoldsBlankOrControl(UrlSuffix)) {
        ShowMessage("The tile version read from " + ServerParamFile +
                    " at the program's start holds a blank or a control character, which no tile request can carry. "
                    "Please correct ini/s.txt and start the program again.");
        return;
    }

    TJobStart job;
    if (!ReadJobInputs(job))
        return;
    DecideResume(job);
    const TTileRect rect{MinX, MaxX, MinY, MaxY};
    if (!ResumeJob) {
        if (const AnsiString refusal = ListFileRoomRefusal(SavePath, rect); !refusal.empty()) {
            ShowMessage(refusal);
            return;
        }
    }
    const AnsiString projectPath = SavePath + ProjectFileName;
    if (!JobLock.TryLock(ProjectLockPath(projectPath))) {
        ShowMessage("Another copy of the program is running the job " + projectPath +
                    ". Stop it there first, or enter another project name.");
        return;
    }
    try {
        StartLockedJob(job, rect);
    } catch (...) {
        KeepLockOnlyForARunningJob();
        throw;
    }
    KeepLockOnlyForARunningJob();
}

// The rest of the start, under the job's lock: nothing before it wrote a file.
void TForm1::StartLockedJob(const TJobStart& job, const TTileRect& rect)
{
    if (!ResumeJob) {
        WriteNewProjectFile(job);
        WriteListFile(SavePath + job.ProjectBaseName + ListFileSuffix, rect, job.Zoom);
    }
    if (!DirectoryExists(job.TileFolder) && !CreateDir(job.TileFolder)) {
        ShowMessage("Create directory " + job.TileFolder + " Failed.");
        return;
    }
    // No writer of this job runs yet, and no other process runs it.
    RemoveWriterLeftovers(job.TileFolder, IsTileFileName);
    ui->BitBtn1->setText(QLatin1String(StopCaption));
    ProgressSaveFailing = false;
    LogSaveFailing = false;
    try {
        if (ResumeJob)
            WriteResumedLogHead();
        else
            WriteNewLogHead(job);
        ui->Label14->setText(ToQString("MinX=" + IntToStr(MinX) + ",MinY=" + IntToStr(MinY) + ",MaxX=" +
                                  IntToStr(MaxX) + ",MaxY=" + IntToStr(MaxY)));
        ui->Label15->setText(ToQString("Total images: " + IntToStr(job.TileTotal)));
        CreateWorkers(job);
    } catch (...) {
        AbandonFailedStart();
        throw;
    }
    Timer1->start();
    TimerTicks = 0;
}

bool TForm1::ReadJobInputs(TJobStart& job)
{
    job.Zoom = StrToInt(EditText(ui->Edit5));
    if (job.Zoom < MinZoomLevel || job.Zoom > MaxZoomLevel) {
        ShowMessage("Zoom level should be between 1 and 25.");
        return false;
    }

    SavePath = EditText(ui->Edit6);
    if (SavePath.empty()) {
        ShowMessage("Please select path to save images.");
        return false;
    }
    if (!DirectoryExists(SavePath) && !CreateDir(SavePath)) {
        ShowMessage("Create directory " + SavePath + " Failed.");
        return false;
    }
    SavePath = IncludeTrailingPathDelimiter(SavePath);

    double left = 0, right = 0, top = 0, bottom = 0;
    if (!ReadCoordinate(ui->Edit1, left) || !ReadCoordinate(ui->Edit3, right) ||
        !ReadCoordinate(ui->Edit2, top) || !ReadCoordinate(ui->Edit4, bottom)) {
        ShowMessage("Longitude or latitude input error!");
        return false;
    }
    if (const AnsiString refusal = AreaRefusal(left, right, top, bottom); !refusal.empty()) {
        ShowMessage(refusal);
        return false;
    }

    ThreadsRunning = 0;
    ThreadsCreated = 0;
    ThreadCount = StrToInt(EditText(ui->Edit10));
    if (ThreadCount > MaxDownThreads) {
        ShowMessage("Threads count should not be more than " + IntToStr(MaxDownThreads) + ".");
        return false;
    }

    MinX = LongitudeToTileX(left, job.Zoom);
    MaxX = LongitudeToTileX(right, job.Zoom);
    MinY = LatitudeToTileY(bottom, job.Zoom);
    MaxY = LatitudeToTileY(top, job.Zoom);
    job.West = TileXToLongitude(MinX, job.Zoom);
    job.East = TileXToLongitude(static_cast<double>(MaxX) + 1, job.Zoom);
    job.South = TileYToLatitude(MinY, job.Zoom);
    job.North = TileYToLatitude(static_cast<double>(MaxY) + 1, job.Zoom);

    const long long tiles = (static_cast<long long>(MaxX) - MinX + 1) * (static_cast<long long>(MaxY) - MinY + 1);
    if (tiles > MaxTilesPerJob) {
        ShowMessage("Too many images in one job. Please enter a smaller area or zoom.");
        return false;
    }
    job.TileTotal = static_cast<int>(tiles);
    ThreadCount = std::min(ThreadCount, job.TileTotal);

    ProjectFileName = ProjectFileNameFor(EditText(ui->Edit11));
    job.ProjectBaseName = WithoutProjectExtension(ProjectFileName);
    LogFileName = job.ProjectBaseName + LogFileSuffix;
    job.TileFolder = SavePath + job.ProjectBaseName + "/";
    return true;
}

void TForm1::KeepLockOnlyForARunningJob()
{
    if (!Timer1->isActive())
        JobLock.Unlock();
}

void TForm1::DecideResume(TJobStart& job)
{
    const AnsiString projectPath = SavePath + ProjectFileName;
    if (FileExists(projectPath) && StoredJobMatchesInputs(projectPath))
        ResumeJob = true;

    job.StartX.fill(0);
    job.StartY.fill(0);
    if (!ResumeJob)
        return;
    // A worker without stored progress finished nothing: 0 makes it start
    // from its first tile (MinX and MinY would name tile 1 as finished).
    const TIniFile ini(projectPath);
    for (int n = 1; n <= ThreadCount; ++n) {
        job.StartX[static_cast<size_t>(n - 1)] = ini.ReadInteger(ThreadsSection, ProgressKey(n, "X"), 0);
        job.StartY[static_cast<size_t>(n - 1)] = ini.ReadInteger(ThreadsSection, ProgressKey(n, "Y"), 0);
    }
}

bool TForm1::StoredJobMatchesInputs(const AnsiString& projectPath)
{
    const TProjectInputs stored = ReadProjectInputs(projectPath, DefaultZoom, DefaultThreadCount);
    PrevLeftLongitude = stored.LeftLongitude;
    PrevRightLongitude = stored.RightLongitude;
    PrevTopLatitude = stored.TopLatitude;
    PrevBottomLatitude = stored.BottomLatitude;
    PrevZoom = stored.Zoom;
    PrevThreadCount = stored.ThreadCount;
    PrevFolder = ExtractFilePath(projectPath);
    PrevFileName = ExtractFileName(projectPath);

    ui->Edit6->setText(ToQString(IncludeTrailingPathDelimiter(EditText(ui->Edit6))));

    return PrevLeftLongitude == EditText(ui->Edit1) && PrevRightLongitude == EditText(ui->Edit3) &&
           PrevTopLatitude == EditText(ui->Edit2) && PrevBottomLatitude == EditText(ui->Edit4) &&
           PrevZoom == EditText(ui->Edit5) && PrevThreadCount == EditText(ui->Edit10) &&
           PrevFolder == EditText(ui->Edit6) && PrevFileName == EditText(ui->Edit11);
}

void TForm1::WriteNewProjectFile(const TJobStart& job)
{
    TStringList lines;
    lines.Add(SectionLine(AreaSection));
    lines.Add(AnsiString(LeftLongitudeKey) + "=" + EditText(ui->Edit1));
    lines.Add(AnsiString(RightLongitudeKey) + "=" + EditText(ui->Edit3));
    lines.Add(AnsiString(TopLatitudeKey) + "=" + EditText(ui->Edit2));
    lines.Add(AnsiString(BottomLatitudeKey) + "=" + EditText(ui->Edit4));
    lines.Add("");
    lines.Add(SectionLine(ZoomSection));
    lines.Add(AnsiString(ZoomKey) + "=" + IntToStr(job.Zoom));
    lines.Add("");
    lines.Add(SectionLine(XYSection));
    lines.Add("MinX=" + IntToStr(MinX));
    lines.Add("MinY=" + IntToStr(MinY));
    lines.Add("MaxX=" + IntToStr(MaxX));
    lines.Add("MaxY=" + IntToStr(MaxY));
    lines.Add("");
    lines.Add(SectionLine(ThreadsSection));
    lines.Add(AnsiString(ThreadCountKey) + "=" + IntToStr(ThreadCount));
    for (int n = 1; n <= MaxDownThreads; ++n) {
        lines.Add(ProgressKey(n, "X") + "=");
        lines.Add(ProgressKey(n, "Y") + "=");
    }
    lines.Add("");
    lines.SaveToFile(SavePath + ProjectFileName);
}

void TForm1::WriteNewLogHead(const TJobStart& job)
{
    ui->Memo1->Clear();
    AppendLogLine("Project: " + SavePath + ProjectFileName);
    AppendLogLine("Log begin...");
    AppendLogLine("Now time is:" + NowText());
    AppendLogLine("");
    if (UseProxy) {
        AppendLogLine("Using Proxy:");
        AppendLogLine("Proxy Server:" + ProxyServer);
        AppendLogLine("Proxy Port:" + ProxyPort);
        AppendLogLine("ProxyUsername:" + ProxyUsername);
        AppendLogLine(AnsiString("ProxyPassword:") + PasswordMask);
        AppendLogLine("");
    }
    AppendLogLine("Left Longitude  input= " + EditText(ui->Edit1));
    AppendLogLine("Right Longitude input= " + EditText(ui->Edit3));
    AppendLogLine("Top Latitude    input= " + EditText(ui->Edit2));
    AppendLogLine("Bottom Latitude input= " + EditText(ui->Edit4));
    AppendLogLine("");
    AppendLogLine("MinX = " + IntToStr(MinX));
    AppendLogLine("MinY = " + IntToStr(MinY));
    AppendLogLine("MaxX = " + IntToStr(MaxX));
    AppendLogLine("MaxY = " + IntToStr(MaxY));
    AppendLogLine("");
    AppendLogLine("Left Longitude  download=" + EdgeText(job.West));
    AppendLogLine("Right Longitude download=" + EdgeText(job.East));
    AppendLogLine("Top Latitude    download=" + EdgeText(job.North));
    AppendLogLine("Bottom Latitude download=" + EdgeText(job.South));
    AppendLogLine("");
    AppendLogLine("All images' scope information are saved to " + SavePath + job.ProjectBaseName + ListFileSuffix);
    AppendLogLine("");
    AppendLogLine("Total count of images would be downloaded: " + IntToStr(job.TileTotal));
    AppendLogLine("");
    AppendLogLine("Download threads count: " + IntToStr(ThreadCount));
    AppendLogLine("");
    AppendLogLine("Zoom level: " + IntToStr(job.Zoom));
    AppendLogLine("");
    AppendLogLine("path: " + SavePath);
    AppendLogLine("");
    AppendLogLine("Start downloading...");
    AppendLogLine(HeadRule);
}

void TForm1::WriteResumedLogHead()
{
    ui->Memo1->Clear();
    // A job ended before its first save has a project file and no log: its
    // log begins with the resumed head.
    const AnsiString logPath = SavePath + LogFileName;
    if (!EntryMissing(logPath))
        ui->Memo1->LoadFromFile(logPath);
    AppendLogLine(ContinueRule);
    AppendLogLine("Log continue...");
    AppendLogLine("Now time is:" + NowText());
}

void TForm1::CreateWorkers(const TJobStart& job)
{
    for (int i = 0; i < ThreadCount; ++i) {
        const auto index = static_cast<size_t>(i);
        DownThreads[index] = new TDownThread(*this, false, MinX, MaxX, MinY, MaxY, job.Zoom, ThreadCount,
                                             SavePath, job.ProjectBaseName, job.StartX[index], job.StartY[index]);
        ++ThreadsCreated;
        ++ThreadsRunning;
    }
}

// A start that failed after the caption became "Stop": without workers the
// job is undone; with some, they are stopped and the timer completes the job.
void TForm1::AbandonFailedStart()
{
    if (ThreadsCreated == 0) {
        ui->BitBtn1->setText(QLatin1String(DownloadCaption));
        return;
    }
    for (int i = 0; i < ThreadsCreated; ++i)
        DownThreads[static_cast<size_t>(i)]->Terminate();
    Timer1->start();
    TimerTicks = 0;
}

void TForm1::StopJob()
{
    for (int i = 0; i < ThreadCount; ++i) {
        TDownThread* worker = DownThreads[static_cast<size_t>(i)];
        if (!worker)
            continue;
        worker->Terminate();
        AppendLogLine("Thread" + IntToStr(i + 1) + "will be terminated by user. please wait...");
    }
}

void TForm1::Timer1Timer()
{
    ++TimerTicks;
    if (TimerTicks % ProgressSaveTicks == 0)
        StartPeriodicSave();
    if (ThreadsRunning == 0)
        CompleteJob();
}

void TForm1::CompleteJob()
{
    Timer1->stop();
    // A periodic save still running ends first; its failures are reported
    // before the closing lines.
    Saver.Wait();
    AppendLogLine("");
    AppendLogLine(HeadRule);
    AppendLogLine("Download Finished.");
    AppendLogLine("");
    AppendLogLine("Now time is:" + NowText());
    AppendLogLine("");
    AppendLogLine("Log file has been saved to " + SavePath + LogFileName);
    // The job's last words say whether its files were saved, whatever the
    // periodic saves before them reported.
    LogSaveFailing = false;
    ProgressSaveFailing = false;
    const auto save = std::make_shared<TCompletionSave>(TakeCompletionSave());
    Saver.TryStart([save] { save->Run(FlushFileSystemOf); });
    Saver.Wait();
    ReportSaveFailure(LogSaveFailing, save->LogFailure);
    size_t saved = 0;
    for (int i = 0; i < ThreadCount; ++i) {
        auto& worker = DownThreads[static_cast<size_t>(i)];
        if (!worker)
            continue;
        ReportSaveFailure(ProgressSaveFailing, save->ProgressFailures[saved++]);
        delete worker;
        worker = nullptr;
    }
    JobLock.Unlock();
    ui->BitBtn1->setText(QLatin1String(DownloadCaption));
    ShowMessage("Download finished!");
}

TCompletionSave TForm1::TakeCompletionSave() const
{
    TCompletionSave save{SavePath, SavePath + ProjectFileName, SavePath + LogFileName,
                         ui->Memo1->Entries().Snapshot(), {}, {}, {}};
    for (int i = 0; i < ThreadCount; ++i) {
        if (DownThreads[static_cast<size_t>(i)])
            save.WorkerProgress.push_back(WorkerProgress(i));
    }
    return save;
}

// The progress keys of one worker, from one consistent read of its last
// tile; a value of 0 is never stored.
TProgressKeys TForm1::WorkerProgress(int index) const
{
    const auto [x, y] = DownThreads[static_cast<size_t>(index)]->LastFinished();
    const int n = index + 1;
    TProgressKeys keys;
    if (x > 0)
        keys.emplace_back(ProgressKey(n, "X"), IntToStr(x));
    if (y > 0)
        keys.emplace_back(ProgressKey(n, "Y"), IntToStr(y));
    return keys;
}

TProgressKeys TForm1::AllProgress() const
{
    TProgressKeys keys;
    for (int i = 0; i < ThreadCount; ++i) {
        if (DownThreads[static_cast<size_t>(i)]) {
            const TProgressKeys worker = WorkerProgress(i);
            keys.insert(keys.end(), worker.begin(), worker.end());
        }
    }
    return keys;
}

// The progress and the log as they stand at the moment of the save.
TPeriodicSave TForm1::TakePeriodicSave() const
{
    return {SavePath, SavePath + ProjectFileName, SavePath + LogFileName, AllProgress(),
            ui->Memo1->Entries().Snapshot(), {}, {}};
}

// The file work runs off the GUI thread; a save that comes due while the
// previous one still runs is left out.
void TForm1::StartPeriodicSave()
{
    if (Saver.Running())
        return;
    const auto save = std::make_shared<TPeriodicSave>(TakePeriodicSave());
    Saver.TryStart([save] { save->Run(FlushFileSystemOf); }, [this, save] { ReportPeriodicSave(*save); });
}

void TForm1::ReportPeriodicSave(const TPeriodicSave& save)
{
    ReportSaveFailure(ProgressSaveFailing, save.ProgressFailure);
    ReportSaveFailure(LogSaveFailing, save.LogFailure);
}

// A save failure is logged once when a run of failures begins, and again
// only after a save of the same file has succeeded.
void TForm1::ReportSaveFailure(bool& failing, const TSaveFailure& failure)
{
    if (failure && !failing)
        AppendLogLine("Error: " + *failure);
    failing = failure.has_value();
}

// In the GUI thread, the process ending: after a periodic save still
// running, the progress read before the flush, the log saved after the
// progress save's report.
void TForm1::SaveAtExit()
{
    Saver.WaitBlocking();
    const TProgressKeys progress = AllProgress();
    FlushFileSystemOf(SavePath);
    ReportSaveFailure(ProgressSaveFailing,
                      SaveFailure([&] { WriteProgressKeys(SavePath + ProjectFileName, progress); }));
    ReportSaveFailure(LogSaveFailing, SaveFailure([this] { ui->Memo1->SaveToFile(SavePath + LogFileName); }));
    FlushFileSystemOf(SavePath);
}

bool TForm1::JobRunning() const
{
    return std::any_of(DownThreads.begin(), DownThreads.end(), [](const TDownThread* worker) { return worker; });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (JobRunning()) {
        StopJob();
        SaveAtExit();
        // Workers may sit in a pause of up to ten minutes: the job's state is
        // on disk, so the process ends without waiting for them.
        EndProcessDuringJob();
    }
    QMainWindow::closeEvent(event);
}

void TForm1::EndProcessDuringJob()
{
    if (EndProcessHandler) {
        EndProcessHandler();
        return;
    }
    std::_Exit(EXIT_SUCCESS);
}
