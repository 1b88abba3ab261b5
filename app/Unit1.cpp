/*
 * Sets up the main window and holds the settings a download job takes from it. The constructor
 * builds the widgets and connects the handlers; the first showing then runs FormShow, which fixes
 * the file paths, reads the tile version from the server-parameter file and loads the defaults and
 * proxy settings. At a job's start RunServerParameterStep fetches that file unless this run has
 * already stored it, then reads the version again. The getters at the end hand the settings out
 * through TDownloadHost.
 */
#include "Unit1.h"

#include "ui_TForm1.h"

#include "Classes.h"
#include "DataProtection.h"
#include "Exception.h"
#include "Guard.h"
#include "IdHTTP.h"
#include "IniFiles.h"
#include "UnitOptions.h"
#include "WidgetText.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <vector>

TForm1* Form1 = nullptr;
std::array<TDownThread*, MaxDownThreads> DownThreads{};
bool ResumeJob = false;
int TimerTicks = 0;
bool ServerParamsLoaded = false;
// Set by TServerParamListScope for one read and null again afterwards.
TStringList* ServerParamList = nullptr;
const AnsiString AppVersion = "7.92";

namespace {

constexpr int TimerIntervalMs = 1000;
// The server-parameter file is a line of a few dozen items; a larger reply is no such file.
constexpr size_t MaxServerParamBytes = 64 * 1024;
// The window waits for this request: it must end soon.
constexpr int ServerParamTimeoutSeconds = 5;
constexpr int TileVersionItem = 7;
// The main window's own defaults for a missing setting.
constexpr int MainDefaultZoom = 13;
constexpr int MainDefaultThreadCount = 1;

// The file names here are relative: each is appended to ApplicationFolder(), which ends in a
// separator.
const char* const ServerParamFileName = "ini/s.txt";
const char* const ManualFileName = "help/help.chm";
const char* const BlankTileFileName = "blankimg/blank.jpg";
const char* const UrlSuffixHead = ".jpeg?g=";
const char* const WindowCaption = "Tessellane ";

const char* const LoadingText = "Loading server parameters...";
const char* const LoadingLogLine = "Loading server parameters...please wait...";
const char* const LoadedText = "Loading server parameters...OK";
const char* const LoadFailedText = "Loading server parameters...finished";

AnsiString& ApplicationFolderOverride()
{
    // Built on first use, so the getter and the setter work whatever the order in which globals
    // are initialized.
    static AnsiString folder;
    return folder;
}

// The items of a server-parameter line: split at every comma, blanks kept,
// a final empty item dropped.
std::vector<AnsiString> ServerParamItems(const AnsiString& line)
{
    std::vector<AnsiString> items;
    size_t start = 0;
    for (size_t comma = line.find(','); comma != AnsiString::npos; comma = line.find(',', start)) {
        items.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    // For "a,,b," the loop yields "a", "" and "b" and leaves start at 5, the line's length, so no
    // fourth item follows. An empty line yields no items.
    if (start < line.size())
        items.push_back(line.substr(start));
    return items;
}

[[noreturn]] void ListIndexError(int index)
{
    throw Exception("List index out of bounds (" + IntToStr(index) + ")");
}

// Item 7 of the first line; raises the list index error for a missing line or item.
AnsiString TileVersionOf(const TStringList& lines)
{
    if (lines.Count() == 0)
        ListIndexError(0);
    const std::vector<AnsiString> items = ServerParamItems(lines[0]);
    // The index counts from zero, so eight items are needed. A line that ends at its seventh comma
    // has only seven and raises.
    if (items.size() <= TileVersionItem)
        ListIndexError(TileVersionItem);
    return items[TileVersionItem];
}

// The same condition as in TileVersionOf, but answered with false instead of an exception, so that
// a reply can be refused before it replaces the stored file.
bool HoldsTileVersion(const std::string& body)
{
    TStringList lines;
    lines.SetText(body);
    return lines.Count() > 0 && ServerParamItems(lines[0]).size() > TileVersionItem;
}

// Holds a string list in ServerParamList for the length of one read.
class TServerParamListScope {
public:
    // The list must outlive the scope. Scopes must not be nested, since the destructor sets null
    // and does not bring back an earlier list.
    explicit TServerParamListScope(TStringList& list) { ServerParamList = &list; }
    ~TServerParamListScope() { ServerParamList = nullptr; }
    TServerParamListScope(const TServerParamListScope&) = delete;
    TServerParamListScope& operator=(const TServerParamListScope&) = delete;
};

} // namespace

AnsiString ApplicationFolder()
{
    const AnsiString& folder = ApplicationFolderOverride();
    return folder.empty() ? ProgramFolder() : IncludeTrailingPathDelimiter(folder);
}

void SetApplicationFolder(const AnsiString& folder)
{
    ApplicationFolderOverride() = folder;
}

TForm1::TForm1(QWidget* owner)
    : QMainWindow(owner), Timer1(new QTimer(this)), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    ui->Memo1->Append("[log window]");
    ui->StatusBar1->addWidget(new QLabel(QString::fromUtf8(HomepageAddress), ui->StatusBar1));
    Timer1->setInterval(TimerIntervalMs);
    // The size has to be final before the move below, which centres the window by its own rect().
    setFixedSize(sizeHint());
    move(screen()->availableGeometry().center() - rect().center());
    ConnectHandlers();
    ServerParamsLoaded = false;
}

TForm1::~TForm1() = default;

void TForm1::ConnectHandlers()
{
    // Guarded wraps each handler because Qt does not support exceptions that leave a slot and pass
    // through its event loop.
    connect(ui->BitBtn1, &QPushButton::clicked, this, Guarded(this, &TForm1::BitBtn1Click));
    connect(ui->Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this,
            Guarded(this, &TForm1::LoadParametersfromprojectfilel1Click));
    connect(Timer1, &QTimer::timeout, this, Guarded(this, &TForm1::Timer1Timer));

    const std::pair<QAction*, void (TForm1::*)()> menu[] = {
        {ui->LoadParametersfromprojectfilel1, &TForm1::LoadParametersfromprojectfilel1Click},
        {ui->Exit1, &TForm1::Exit1Click},
        {ui->Options2, &TForm1::Options2Click},
        {ui->ConvertLongitudeorLatitudetodegreen1, &TForm1::ConvertLongitudeorLatitudetodegreen1Click},
        {ui->Viewlognow1, &TForm1::Viewlognow1Click},
        {ui->Vistrel1, &TForm1::Vistrel1Click},
        {ui->CombineImages1, &TForm1::CombineImages1Click},
        {ui->Downloadsingleimage1, &TForm1::Downloadsingleimage1Click},
        {ui->Usermanual1, &TForm1::Usermanual1Click},
        {ui->Homepage1, &TForm1::Homepage1Click},
        {ui->About1, &TForm1::About1Click},
    };
    for (const auto& [action, handler] : menu)
        connect(action, &QAction::triggered, this, Guarded(this, handler));
}

void TForm1::showEvent(QShowEvent* event)
{
    // Qt sends a show event at every showing, and a second FormShow would overwrite what the user
    // has typed. The flag is set before the call, so a FormShow that raised is not repeated
    // either.
    if (!FormShown) {
        FormShown = true;
        RunGuarded([this] { FormShow(); });
    }
    QMainWindow::showEvent(event);
}

void TForm1::FormShow()
{
    PrevLeftLongitude.clear();
    PrevRightLongitude.clear();
    PrevTopLatitude.clear();
    PrevBottomLatitude.clear();
    PrevZoom.clear();
    PrevThreadCount.clear();
    PrevFolder.clear();
    PrevFileName.clear();
    ResumeJob = false;

    const AnsiString programFolder = ApplicationFolder();

    HomepageUrl = HomepageAddress;
    ConfigFile = programFolder + ConfigFileName;
    ServerParamFile = programFolder + ServerParamFileName;
    ServerParamUrl = ServerParamAddress;
    ManualFile = programFolder + ManualFileName;
    MailUrl = SupportMailAddress;

    ui->Label14->clear();
    ui->Label15->clear();

    // Raises when no version can be read. The rest of FormShow is then skipped, and the settings,
    // the caption and the input boxes stay as they were.
    ReadTileVersion();

    const TIniFile ini(ConfigFile);
    DefaultPath = ini.ReadString(IniParasSection, DefaultPathKey, QDir::homePath().toStdString() + "/tsln");
    DefaultZoom = ini.ReadInteger(IniParasSection, DefaultZoomKey, MainDefaultZoom);
    DefaultThreadCount = ini.ReadInteger(IniParasSection, DefaultThreadCountKey, MainDefaultThreadCount);
    // ReadTileVersion sets TileVersion only, so the suffix has to be put together after it:
    // version "12" gives ".jpeg?g=12".
    UrlSuffix = UrlSuffixHead + TileVersion;
    AssignProxySettings(ReadProxySettings(ini));

    setWindowTitle(ToQString(WindowCaption + AppVersion));

    ui->Edit6->setText(ToQString(DefaultPath));
    ui->Edit5->setText(ToQString(IntToStr(DefaultZoom)));
    ui->Edit10->setText(ToQString(IntToStr(DefaultThreadCount)));
}

void TForm1::AssignProxySettings(const TProxySettings& proxy)
{
    UseProxy = proxy.UseProxy;
    ProxyServer = proxy.ProxyServer;
    ProxyPort = proxy.ProxyPort;
    ProxyUsername = proxy.ProxyUsername;
    ProxyPassword = proxy.ProxyPassword;
}

void TForm1::RunServerParameterStep()
{
    // The flag turns true only once the file is stored. A failed download is therefore tried again
    // at the next job start, while a successful one is not repeated in this run.
    if (!ServerParamsLoaded) {
        ui->LabelSTXT->setText(QString::fromUtf8(LoadingText));
        AppendLogLine(LoadingLogLine);
        LoadServerParameters();
    }
    // Also read after a failed download, when a file stored earlier can still supply the version.
    ReadTileVersion();
}

void TForm1::LoadServerParameters()
{
    TMemoryStream stream;
    // Only the request is inside the try: its failure is shown in the label and the caller goes
    // on. An Exception from SaveToFile below is left to the caller.
    try {
        TIdHTTP http;
        http.TotalTimeoutSeconds = ServerParamTimeoutSeconds;
        http.Get(ServerParamUrl, stream);
    } catch (const Exception&) {
        ui->LabelSTXT->setText(QString::fromUtf8(LoadFailedText));
        return;
    }
    // Checked before the save, so that an error page or an oversized reply leaves the stored file
    // untouched. A body of exactly 65536 bytes still passes.
    if (stream.Size() > MaxServerParamBytes || !HoldsTileVersion(stream.Bytes)) {
        ui->LabelSTXT->setText(QString::fromUtf8(LoadFailedText));
        return;
    }
    stream.SaveToFile(ServerParamFile);
    ServerParamsLoaded = true;
    ui->LabelSTXT->setText(QString::fromUtf8(LoadedText));
}

void TForm1::ReadTileVersion()
{
    TStringList list;
    // Declared after the list and so destroyed before it: the global pointer is cleared while the
    // list still exists, even when a line below raises.
    const TServerParamListScope scope(list);
    list.LoadFromFile(ServerParamFile, MaxSettingsFileBytes);
    TileVersion = TileVersionOf(list);
}

int TForm1::GetThreadsCreated() const
{
    return ThreadsCreated;
}

AnsiString TForm1::GetUrlSuffix() const
{
    return UrlSuffix;
}

int TForm1::GetSleepSeconds() const
{
    return SleepSeconds;
}

TProxySettings TForm1::GetProxySettings() const
{
    // The braces fill the fields in their declared order, so this list must follow TProxySettings.
    // Two texts exchanged by mistake would still compile.
    return {UseProxy, ProxyServer, ProxyPort, ProxyUsername, ProxyPassword};
}

AnsiString TForm1::GetBlankTilePath() const
{
    return ApplicationFolder() + BlankTileFileName;
}

void TForm1::AppendLogLine(const AnsiString& line)
{
    ui->Memo1->Append(line);
}

void TForm1::DecrementThreadsRunning()
{
    // A plain int without a lock, so the call has to be made in the GUI thread.
    --ThreadsRunning;
}
