/*
 * Answers the main window's menu items and its path and project buttons. The handlers open a file
 * or address through ShellOpen, show one of the other forms, or fill the input boxes from a chosen
 * project file or folder. None of them starts a job: loading a project only fills in the inputs.
 */
#include "Unit1.h"

#include "ui_TForm1.h"

#include "Dialogs.h"
#include "ProjectFile.h"
#include "Unit2.h"
#include "UnitOptions.h"
#include "WidgetText.h"
#include "convert.h"
#include "single.h"

namespace {

const char* const OpenProjectTitle = "Open project file:";
const char* const ProjectFilter = "TSLN Projects(*.tsln)|*.tsln";
constexpr int ProjectFilterIndex = 1;
const char* const SelectPathPrompt = "Select path to save";
const char* const NoLogFileMessage = "No logfile now.      ";
const char* const MapViewerFileName = "vistrel.exe";
const char* const ImageCombinerFileName = "plexore.exe";

// A modeless dialog keeps its inputs between showings; choosing it again
// only brings it to the front.
void ShowModeless(QDialog* dialog)
{
    // On a dialog that is already visible show() changes nothing; the two calls after it bring it
    // forward and ask for the focus.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

void TForm1::LoadParametersfromprojectfilel1Click()
{
    OpenDialog1.Title = OpenProjectTitle;
    OpenDialog1.Filter = ProjectFilter;
    OpenDialog1.FilterIndex = ProjectFilterIndex;
    OpenDialog1.InitialDir = DefaultPath;
    if (!OpenDialog1.Execute(this))
        return;

    const AnsiString& projectPath = OpenDialog1.FileName;
    // Read completely before the first box changes, so a file that raises leaves the inputs as
    // they were.
    const TProjectInputs stored = ReadProjectInputs(projectPath, DefaultZoom, DefaultThreadCount);
    SetEditText(ui->Edit1, stored.LeftLongitude);
    SetEditText(ui->Edit3, stored.RightLongitude);
    SetEditText(ui->Edit2, stored.TopLatitude);
    SetEditText(ui->Edit4, stored.BottomLatitude);
    SetEditText(ui->Edit5, stored.Zoom);
    SetEditText(ui->Edit10, stored.ThreadCount);
    // The chosen path is split over two boxes, so that folder and name together lead back to the
    // file just read.
    SetEditText(ui->Edit6, ExtractFilePath(projectPath));
    SetEditText(ui->Edit11, ExtractFileName(projectPath));
}

void TForm1::Button1Click()
{
    const AnsiString folder = BrowseForFolder(this, SelectPathPrompt);
    // An empty result means no folder was chosen, and the box keeps its text.
    if (!folder.empty())
        SetEditText(ui->Edit6, folder);
}

void TForm1::Homepage1Click()
{
    ShellOpen(HomepageUrl);
}

void TForm1::Usermanual1Click()
{
    ShellOpen(ManualFile);
}

void TForm1::Vistrel1Click()
{
    ShellOpen(ApplicationFolder() + MapViewerFileName);
}

void TForm1::CombineImages1Click()
{
    ShellOpen(ApplicationFolder() + ImageCombinerFileName);
}

// The file as last saved, which may lag behind the log window.
void TForm1::Viewlognow1Click()
{
    // Joined without a separator, so SavePath must end in one.
    const AnsiString logPath = SavePath + LogFileName;
    if (FileExists(logPath))
        ShellOpen(logPath);
    else
        ShowMessage(NoLogFileMessage);
}

void TForm1::About1Click()
{
    // Modal: exec() returns when the dialog closes, but its own event loop keeps serving timers
    // and queued calls in the meantime.
    frmAbout->exec();
}

void TForm1::Options2Click()
{
    frmOptions->exec();
}

void TForm1::ConvertLongitudeorLatitudetodegreen1Click()
{
    ShowModeless(frmConvert);
}

void TForm1::Downloadsingleimage1Click()
{
    ShowModeless(frmSingle);
}

// The close box's path, so that whatever the window does before it closes
// covers both ways out.
void TForm1::Exit1Click()
{
    // Sends a close event, which closeEvent may refuse, so the window can still be open
    // afterwards.
    close();
}
