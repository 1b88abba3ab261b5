#include "single.h"

#include "BackgroundTask.h"
#include "Classes.h"
#include "Commonfunc.h"
#include "Dialogs.h"
#include "Guard.h"
#include "IdHTTP.h"
#include "Shell.h"
#include "Unit1.h"
#include "WidgetText.h"
#include "ui_TfrmSingle.h"

#include <exception>

TfrmSingle* frmSingle = nullptr;

namespace {

// The single-tile dialog always asks mirror 1.
const AnsiString SingleTileMirror = "1";
// The whole request is bounded; the window waits for it without holding up a job.
constexpr int SingleTileTimeoutSeconds = 60;
// The window opens where it was designed, not centred.
constexpr QPoint DesignedPosition(414, 385);

// Proxy values of the main window, in the order the client takes them.
void ApplyMainWindowProxy(TIdHTTP& client) {
    if (!Form1->UseProxy)
        return;
    client.Request.ProxyServer = Form1->ProxyServer;
    client.Request.ProxyPort = StrToInt(Form1->ProxyPort);
    client.Request.ProxyUsername = Form1->ProxyUsername;
    client.Request.ProxyPassword = Form1->ProxyPassword;
}

// The request runs on a thread of its own. Meanwhile the GUI thread goes on
// serving the workers' synchronous calls, the job's timer and painting, and
// defers user input until the request has ended.
void GetServingTheWindow(TIdHTTP& client, const AnsiString& url, TMemoryStream& stream) {
    TBackgroundTask request;
    request.TryStart([&client, &url, &stream] { client.Get(url, stream); });
    request.Wait();
}

// One attempt; a failed request or save leaves no file behind.
bool FetchTileInto(TIdHTTP& client, const AnsiString& tileKey, const AnsiString& fileName) {
    TMemoryStream stream;
    try {
        const AnsiString url =
            TileKeyToUrl(SingleTileMirror, tileKey, ".jpeg?g=" + Form1->TileVersion);
        GetServingTheWindow(client, url, stream);
        stream.SaveToFile(fileName);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

TfrmSingle::TfrmSingle(QWidget* owner)
    : TDialogForm(owner, TShowing::Modeless), ui(std::make_unique<Ui::TfrmSingle>()) {
    ui->setupUi(this);
    // Download is first in the tab order, though the focus chain starts at the edits.
    ui->Button1->setFocus();
    move(DesignedPosition);
    connect(ui->Button1, &QPushButton::clicked, this, Guarded(this, &TfrmSingle::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, Guarded(this, &TfrmSingle::Button2Click));
}

TfrmSingle::~TfrmSingle() = default;

void TfrmSingle::Button1Click() {
    const int x = StrToInt(EditText(ui->Edit1));
    const int y = StrToInt(EditText(ui->Edit2));
    const int zoom = StrToInt(EditText(ui->Edit3));
    // Zoom 0 and below stay allowed (an empty key); above the program's zoom
    // levels no tile service has a tile.
    if (zoom > MaxZoomLevel) {
        ShowMessage("Zoom level should not be more than " + IntToStr(MaxZoomLevel) + ".");
        return;
    }

    const AnsiString typedFolder = EditText(ui->Edit6);
    if (typedFolder.empty()) {
        ShowMessage("Please select path to save images.");
        return;
    }
    if (!DirectoryExists(typedFolder) && !CreateDir(typedFolder)) {
        ShowMessage("Create directory " + typedFolder + " Failed.");
        return;
    }
    const AnsiString folder = IncludeTrailingPathDelimiter(typedFolder);
    const AnsiString tileKey = TileToKey(x, y, zoom);

    TIdHTTP client;
    client.TotalTimeoutSeconds = SingleTileTimeoutSeconds;
    ApplyMainWindowProxy(client);
    if (FetchTileInto(client, tileKey, folder + TileFileName(x, y)))
        ShowMessage("Image is saved to " + folder);
    else
        ShowMessage("Failed to get the image.");
}

void TfrmSingle::Button2Click() {
    const AnsiString folder = BrowseForFolder(this, "Select path to save");
    if (!folder.empty())
        ui->Edit6->setText(QString::fromStdString(folder));
}
