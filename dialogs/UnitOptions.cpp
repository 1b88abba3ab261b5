/*
 * Moves the program's settings between the ini file and the controls of a modal dialog. FormShow
 * loads them at each showing, Button1Click stores them and accepts, and Button2Click leaves
 * without writing. ReadProxySettings stands apart from the dialog so that other code can read the
 * proxy section by the same rules.
 */
#include "UnitOptions.h"

#include "ui_TfrmOptions.h"

#include "DataProtection.h"
#include "Guard.h"
#include "IniFiles.h"
#include "Shell.h"
#include "Unit1.h"
#include "WidgetText.h"

#include <QDir>

TfrmOptions* frmOptions = nullptr;

namespace {

// The defaults apply when the file lacks the key; nothing is written to the file until the dialog
// is accepted.
constexpr int DefaultZoom = 13;
constexpr int DialogDefaultThreadCount = 3;
constexpr int DefaultSleepSeconds = 0;
constexpr int ProxyOn = 1;
const char* const FolderPrompt = "Select path to save";

AnsiString DialogDefaultPath()
{
    return QDir::homePath().toStdString() + "/ravo";
}

AnsiString SettingsFile()
{
    // No separator is added here, so the folder text has to end with one.
    return ApplicationFolder() + ConfigFileName;
}

} // namespace

TProxySettings ReadProxySettings(const TIniFile& ini)
{
    TProxySettings proxy;
    // Any other number, such as 2 or -1, leaves the proxy off.
    proxy.UseProxy = ini.ReadInteger(ProxySection, UseProxyKey, 0) == ProxyOn;
    proxy.ProxyServer = ini.ReadString(ProxySection, ProxyServerKey, {});
    proxy.ProxyPort = ini.ReadString(ProxySection, ProxyPortKey, {});
    proxy.ProxyUsername = ini.ReadString(ProxySection, ProxyUsernameKey, {});
    // Must stay the inverse of the ProtectPassword call in Button1Click, or saved passwords no
    // longer read back.
    proxy.ProxyPassword = UnprotectPassword(ini.ReadString(ProxySection, ProxyPasswordKey, {}));
    return proxy;
}

TfrmOptions::TfrmOptions(QWidget* owner)
    : TDialogForm(owner, TShowing::Modal), ui(std::make_unique<Ui::TfrmOptions>())
{
    ui->setupUi(this);
    connect(ui->Button1, &QPushButton::clicked, this, Guarded(this, &TfrmOptions::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, Guarded(this, &TfrmOptions::Button2Click));
    connect(ui->Button3, &QPushButton::clicked, this, Guarded(this, &TfrmOptions::Button3Click));
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::showEvent(QShowEvent* event)
{
    // The controls are filled before the base class handles the event.
    RunGuarded([this] { FormShow(); });
    TDialogForm::showEvent(event);
}

void TfrmOptions::FormShow()
{
    // Opened afresh each time, so text typed before a cancelled showing is replaced by the stored
    // values.
    const TIniFile ini(SettingsFile());
    ui->Edit12->setText(ToQString(ini.ReadString(IniParasSection, DefaultPathKey, DialogDefaultPath())));
    ui->Edit10->setText(ToQString(IntToStr(ini.ReadInteger(IniParasSection, DefaultZoomKey, DefaultZoom))));
    ui->Edit2->setText(
        ToQString(IntToStr(ini.ReadInteger(IniParasSection, DefaultThreadCountKey, DialogDefaultThreadCount))));
    ui->Edit1->setText(ToQString(IntToStr(ini.ReadInteger(IniParasSection, SleepSecondsKey, DefaultSleepSeconds))));
    const TProxySettings proxy = ReadProxySettings(ini);
    ui->CheckBoxUseProxy->setChecked(proxy.UseProxy);
    ui->EditProxyServer->setText(ToQString(proxy.ProxyServer));
    ui->EditProxyPort->setText(ToQString(proxy.ProxyPort));
    ui->EditProxyUsername->setText(ToQString(proxy.ProxyUsername));
    ui->EditProxyPassword->setText(ToQString(proxy.ProxyPassword));
}

void TfrmOptions::Button1Click()
{
    TIniFile ini(SettingsFile());
    ini.WriteString(IniParasSection, DefaultPathKey, EditText(ui->Edit12));
    // StrToInt throws on text that is not a whole number; accept() is then not reached and the
    // dialog stays open.
    ini.WriteInteger(IniParasSection, DefaultZoomKey, StrToInt(EditText(ui->Edit10)));
    ini.WriteInteger(IniParasSection, DefaultThreadCountKey, StrToInt(EditText(ui->Edit2)));
    ini.WriteInteger(IniParasSection, SleepSecondsKey, StrToInt(EditText(ui->Edit1)));
    ini.WriteInteger(ProxySection, UseProxyKey, ui->CheckBoxUseProxy->isChecked() ? ProxyOn : 0);
    ini.WriteString(ProxySection, ProxyServerKey, EditText(ui->EditProxyServer));
    // Stored as text without a check; a download worker parses it when its run starts, and only if
    // the proxy is on.
    ini.WriteString(ProxySection, ProxyPortKey, EditText(ui->EditProxyPort));
    ini.WriteString(ProxySection, ProxyUsernameKey, EditText(ui->EditProxyUsername));
    ini.WriteString(ProxySection, ProxyPasswordKey, ProtectPassword(EditText(ui->EditProxyPassword)));
    accept();
}

void TfrmOptions::Button2Click()
{
    reject();
}

void TfrmOptions::Button3Click()
{
    // An empty result keeps the path already in the edit. A chosen folder reaches the file only
    // through Button1Click.
    const AnsiString folder = BrowseForFolder(this, FolderPrompt);
    if (!folder.empty())
        ui->Edit12->setText(ToQString(folder));
}
