#pragma once

#include "DialogForm.h"
#include "DownloadHost.h"
#include "SysUtils.h"

#include <memory>

class QShowEvent;
class TIniFile;

namespace Ui {
class TfrmOptions;
}

// The settings file, under the program folder, and its sections and keys.
inline constexpr const char* ConfigFileName = "ini/config.ini";
inline constexpr const char* IniParasSection = "IniParas";
inline constexpr const char* DefaultPathKey = "DefaultPath";
inline constexpr const char* DefaultZoomKey = "DefaultZoom";
inline constexpr const char* DefaultThreadCountKey = "DefaultThreadCount";
inline constexpr const char* SleepSecondsKey = "SleepSeconds";
inline constexpr const char* ProxySection = "Proxy";
inline constexpr const char* UseProxyKey = "UseProxy";
inline constexpr const char* ProxyServerKey = "ProxyServer";
inline constexpr const char* ProxyPortKey = "ProxyPort";
inline constexpr const char* ProxyUsernameKey = "ProxyUsername";
inline constexpr const char* ProxyPasswordKey = "ProxyPassword";

// The Proxy section as every reader takes it: on only for the integer 1,
// texts empty by default, the password turned back into plain text.
TProxySettings ReadProxySettings(const TIniFile& ini);

// The options dialog, the only writer of the settings file. Every showing
// fills the controls from the file; OK writes them back. GUI thread only.
class TfrmOptions final : public TDialogForm {
public:
    explicit TfrmOptions(QWidget* owner = nullptr);
    ~TfrmOptions() override;

    void Button2Click();
    void FormShow();
    void Button3Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmOptions> ui;
};

extern TfrmOptions* frmOptions;
