/*
 * Drives the program's commands through their real menu entries, buttons, spinners and keys, and
 * checks what reaches the widgets, the settings file and the outside world. The fixture writes the
 * settings, puts recorders in place of the shell and the file dialogs, and then creates all forms.
 * A test sets the answer a dialog is to give, triggers the command and compares the recorded calls
 * and the input texts. The forms are global pointers filled at creation, so the static helpers
 * work only between SetUp and TearDown.
 */
#include "AppTestSupport.h"

#include "DesktopKeyboard.h"
#include "FileIO.h"
#include "IniFiles.h"
#include "LogView.h"
#include "ProgramEntry.h"
#include "Shell.h"
#include "Unit2.h"
#include "UpDown.h"
#include "UnitOptions.h"
#include "convert.h"
#include "single.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <array>
#include <memory>

namespace {

// Zoom 7 and 3 threads are the values the spinner cases start from and the ones a project without
// usable numbers falls back to. SleepSeconds is absent, so the pause starts at 0.
const std::string Settings =
    "[IniParas]\r\nDefaultPath=/data/maps\r\nDefaultZoom=7\r\nDefaultThreadCount=3\r\n";

// A project file as a new job writes it, with some progress saved since.
const std::string StoredProject = "[AREA]\r\n"
                                  "LeftLongitude=116.25\r\n"
                                  "RightLongitude=116,5\r\n"
                                  "TopLatitude=40.1\r\n"
                                  "BottomLatitude=39.75\r\n"
                                  "\r\n"
                                  "[Zoom]\r\n"
                                  "Zoom=013\r\n"
                                  "\r\n"
                                  "[XY]\r\n"
                                  "MinX=1\r\n"
                                  "MinY=2\r\n"
                                  "MaxX=3\r\n"
                                  "MaxY=4\r\n"
                                  "\r\n"
                                  "[THREADS]\r\n"
                                  "ThreadCount=12\r\n"
                                  "T1X=5\r\n"
                                  "T1Y=6\r\n";

// The eight inputs that Open project fills, in the order of its reads.
constexpr std::array<const char*, 8> ProjectInputs = {"Edit1", "Edit3",  "Edit2", "Edit4",
                                                      "Edit5", "Edit10", "Edit6", "Edit11"};
using TInputTexts = std::array<std::string, ProjectInputs.size()>;

// The program's forms as the start-up creates them, with recorders in place
// of the open-file dialog, the folder browser and the shell.
class CommandsTest : public ProgramFolderTest {
protected:
    // The order matters: the parameter and settings files must exist before the forms are created
    // and shown, and the recorders must be in place before a command can reach a real dialog or
    // the shell.
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        WriteServerParams("a,b,c,d,e,f,g,20\r\n");
        WriteConfig(Settings);
        SetShellOpenHandler([this](const AnsiString& target) { ShellTargets.push_back(target); });
        SetOpenDialogHandler([this](QWidget*, const TOpenDialog& dialog) {
            OpenDialogs.push_back(dialog);
            return ChosenFile;
        });
        SetBrowseForFolderHandler([this](QWidget*, const AnsiString& prompt) {
            FolderPrompts.push_back(prompt);
            return ChosenFolder;
        });
        // The forms belong to this object, and the start-up's own creation functions fill it, so
        // the tests run on the same set of windows in the same order as the program.
        Forms = std::make_unique<TApplicationForms>();
        for (const TFormCreation& create : StartupFormCreations())
            create(*Forms);
        // The show step puts the settings into the main window's inputs; without it the spinner
        // cases would not start from zoom 7 and 3 threads.
        Form1->show();
    }

    // The forms go first, while the recorders still stand in for the real dialogs. The recorders
    // hold a pointer to this fixture, so they must be removed before it is destroyed.
    void TearDown() override
    {
        Forms.reset();
        SetBrowseForFolderHandler({});
        SetOpenDialogHandler({});
        SetShellOpenHandler({});
        ProgramFolderTest::TearDown();
    }

    static QAction* Action(const char* name) { return Control<QAction>(*Form1, name); }

    // The texts are matched to the inputs by index, so they must follow the order of
    // ProjectInputs: left and right longitude, top and bottom latitude, zoom, thread count,
    // folder, file name.
    static void SetInputs(const TInputTexts& texts)
    {
        for (size_t i = 0; i < ProjectInputs.size(); ++i)
            Control<QLineEdit>(*Form1, ProjectInputs[i])->setText(QString::fromStdString(texts[i]));
    }

    static TInputTexts Inputs()
    {
        TInputTexts texts;
        for (size_t i = 0; i < ProjectInputs.size(); ++i)
            texts[i] = EditText(*Form1, ProjectInputs[i]);
        return texts;
    }

    static size_t LogLineCount() { return Control<TLogView>(*Form1, "Memo1")->Entries().Count(); }

    // Runs a command and returns the modal dialog it opened (closed again at
    // once), or nullptr when it opened none.
    static QWidget* ModalDialogOf(const std::function<void()>& command)
    {
        // The timer needs a running event loop. A modal dialog runs one inside the command, so the
        // timer fires there, notes the dialog and closes it, which lets the command return. A
        // command that opens no modal dialog returns with the timer still pending.
        QWidget* modal = nullptr;
        QTimer::singleShot(0, [&modal] {
            modal = QApplication::activeModalWidget();
            if (modal)
                modal->close();
        });
        command();
        // The answer is taken before the events are processed, so a timer that fires late cannot
        // pass for a dialog opened by the command.
        const bool ranModally = modal != nullptr;
        // A timer still pending refers to the local variable modal, so it must fire before this
        // function returns.
        QCoreApplication::processEvents();
        return ranModally ? modal : nullptr;
    }

    // Gives the name only; a test that stores a file there creates the folder first.
    std::string ProjectsFolder() const { return Folder() + "projects/"; }

    TDesktopKeyboard Keyboard;
    std::unique_ptr<TApplicationForms> Forms;
    std::vector<AnsiString> ShellTargets;
    // Each entry is a copy made before the choice is returned, so its FileName is the name the
    // dialog started with and not the one chosen.
    std::vector<TOpenDialog> OpenDialogs;
    std::vector<AnsiString> FolderPrompts;
    // The answers of the two recorders. Left empty, as they are at the start of each test, they
    // mean a cancel.
    AnsiString ChosenFile;
    AnsiString ChosenFolder;
};

// Separators have object names too and are compared by them, so an entry that moves to the other
// side of a separator is noticed.
struct MenuEntry {
    const char* Name;
    const char* Caption; // "-" for a separator
    const char* Shortcut = "";
};

struct Menu {
    const char* Name;
    const char* Title;
    std::vector<MenuEntry> Entries;
};

TEST_F(CommandsTest, MenuBarHoldsEveryEntryWithItsCaptionAccessKeyAndShortcut)
{
    const std::vector<Menu> expected = {
        {"File1",
         "&File",
         {{"LoadParametersfromprojectfilel1", "Open project...", "Ctrl+O"},
          {"N5", "-"},
          {"Exit1", "E&xit"}}},
        {"Options1", "&Options", {{"Options2", "Options..."}}},
        {"Tools1",
         "&Tools",
         {{"ConvertLongitudeorLatitudetodegreen1",
           "Convert \"Degrees,Minutes,Seconds\"  to \"Degrees\"..."},
          {"N3", "-"},
          {"Viewlognow1", "View log now", "F12"},
          {"N2", "-"},
          {"Vistrel1", "Vistrel"},
          {"N6", "-"},
          {"CombineImages1", "Combine Images..."},
          {"N7", "-"},
          {"Downloadsingleimage1", "Download single image..."}}},
        {"Help1",
         "&Help",
         {{"Usermanual1", "User manual"},
          {"Homepage1", "Homepage"},
          {"N1", "-"},
          {"About1", "About..."}}},
    };

    const QList<QAction*> menus = Control<QMenuBar>(*Form1, "MainMenu1")->actions();
    // The sizes are asserted before the loops, as menus and entries are then compared by index and
    // a shorter menu would be read past its end.
    ASSERT_EQ(static_cast<size_t>(menus.size()), expected.size());
    for (size_t m = 0; m < expected.size(); ++m) {
        const QMenu* menu = menus[static_cast<qsizetype>(m)]->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName().toStdString(), expected[m].Name);
        EXPECT_EQ(menu->title().toStdString(), expected[m].Title);
        const QList<QAction*> entries = menu->actions();
        ASSERT_EQ(static_cast<size_t>(entries.size()), expected[m].Entries.size()) << expected[m].Name;
        for (size_t e = 0; e < expected[m].Entries.size(); ++e) {
            const MenuEntry& want = expected[m].Entries[e];
            const QAction* entry = entries[static_cast<qsizetype>(e)];
            SCOPED_TRACE(want.Name);
            EXPECT_EQ(entry->objectName().toStdString(), want.Name);
            if (std::string(want.Caption) == "-")
                EXPECT_TRUE(entry->isSeparator());
            else
                EXPECT_EQ(entry->text().toStdString(), want.Caption);
            // The portable form reads "Ctrl+O" on every platform and in every language, where the
            // native form may differ. Entries without a shortcut, separators included, give an
            // empty text.
            EXPECT_EQ(entry->shortcut().toString(QKeySequence::PortableText).toStdString(),
                      want.Shortcut);
            EXPECT_TRUE(entry->isEnabled() && entry->isVisible() && !entry->isCheckable());
        }
    }
}

TEST_F(CommandsTest, ShellEntriesOpenTheirTargetsAndSayNothing)
{
    const struct {
        const char* Action;
        std::string Target;
    } cases[] = {
        {"Homepage1", "http://www.tessellane.example/tsln/"},
        {"Usermanual1", Folder() + "help/help.chm"},
        {"Vistrel1", Folder() + "vistrel.exe"},
        {"CombineImages1", Folder() + "plexore.exe"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the comparison with a one-element list also proves that the
        // entry opened its target exactly once.
        ShellTargets.clear();
        Action(c.Action)->trigger();
        EXPECT_EQ(ShellTargets, std::vector<AnsiString>{c.Target}) << c.Action;
    }
    EXPECT_TRUE(Boxes.empty());
    // The log holds a single line with nothing added by the four entries.
    EXPECT_EQ(LogLineCount(), 1u);
}

// The folder is switched after the forms exist, so a path worked out at start-up would still point
// to the old folder and fail here.
TEST_F(CommandsTest, CompanionProgramsAreLookedForBesideTheProgramAtEachClick)
{
    QTemporaryDir otherFolder;
    SetApplicationFolder(otherFolder.path().toStdString());
    Action("Vistrel1")->trigger();
    EXPECT_EQ(ShellTargets, std::vector<AnsiString>{otherFolder.path().toStdString() + "/vistrel.exe"});
}

TEST_F(CommandsTest, ViewLogNowBeforeAnyJobSaysThereIsNoLogFile)
{
    Action("Viewlognow1")->trigger();
    ASSERT_EQ(Boxes.size(), 1u);
    // The blanks at the end belong to the message and are compared with it.
    EXPECT_EQ(Boxes[0].Text, "No logfile now.      ");
    EXPECT_EQ(Boxes[0].Caption, "Tessellane");
    EXPECT_FALSE(Boxes[0].ErrorIcon);
    EXPECT_TRUE(ShellTargets.empty());
}

// A folder with the log's name must count as no log file, so a bare test for existence would not
// be enough.
TEST_F(CommandsTest, ViewLogNowOpensOnlyAnExistingLogFile)
{
    const struct {
        const char* Name;
        bool MakeFile;
        bool MakeFolder;
    } cases[] = {
        {"no file yet", false, false},
        {"a folder of that name", false, true},
        {"the saved log", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case keeps the file or folder made by one case from being found by
        // the next.
        QTemporaryDir saveFolder;
        // The log's path is formed by plain joining, so the save path has to end with a separator.
        Form1->SavePath = saveFolder.path().toStdString() + "/";
        Form1->LogFileName = "Job_log.txt";
        const std::string logPath = Form1->SavePath + Form1->LogFileName;
        if (c.MakeFile)
            WriteFileAtomically(logPath, "[log window]\r\n");
        if (c.MakeFolder) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(logPath)));
        }
        Boxes.clear();
        ShellTargets.clear();

        Action("Viewlognow1")->trigger();

        if (c.MakeFile) {
            EXPECT_EQ(ShellTargets, std::vector<AnsiString>{logPath});
            EXPECT_TRUE(Boxes.empty());
        } else {
            EXPECT_TRUE(ShellTargets.empty());
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(Boxes[0].Text, "No logfile now.      ");
        }
    }
}

TEST_F(CommandsTest, OpenProjectFillsEveryInputFromTheStoredFile)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProjectsFolder())));
    ChosenFile = ProjectsFolder() + "Beijing.tsln";
    WriteFileAtomically(ChosenFile, StoredProject);
    // Counted after start-up, so that the later comparison shows only what opening the project
    // adds.
    const size_t logLines = LogLineCount();

    Action("LoadParametersfromprojectfilel1")->trigger();

    ASSERT_EQ(OpenDialogs.size(), 1u);
    EXPECT_EQ(OpenDialogs[0].Title, "Open project file:");
    EXPECT_EQ(OpenDialogs[0].Filter, "TSLN Projects(*.tsln)|*.tsln");
    EXPECT_EQ(OpenDialogs[0].FilterIndex, 1);
    EXPECT_EQ(OpenDialogs[0].InitialDir, "/data/maps");
    // Texts as stored, integers as decimal text, out-of-range counts unclamped.
    EXPECT_EQ(Inputs(), (TInputTexts{"116.25", "116,5", "40.1", "39.75", "13", "12", ProjectsFolder(),
                                     "Beijing.tsln"}));
    // Opening a project is a pure read into the inputs: the file and the log stay as they were,
    // and neither the resume flag nor the save path of a job is set.
    EXPECT_EQ(ReadWholeFile(ChosenFile), StoredProject);
    EXPECT_EQ(LogLineCount(), logLines);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_FALSE(ResumeJob);
    EXPECT_TRUE(Form1->SavePath.empty());
}

// Every spinner of the program steps from the number its edit shows at the
// click, or at Up or Down pressed in the edit, whatever filled the edit, and
// stays within its range.
TEST_F(CommandsTest, EverySpinnerStepsFromTheNumberItsEditShows)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProjectsFolder())));
    ChosenFile = ProjectsFolder() + "Small.tsln";
    std::string project = StoredProject;
    // The 8 is the length of "Zoom=013". The stored zoom becomes 5, and a step up must then give
    // 6.
    project.replace(project.find("Zoom=013"), 8, "Zoom=5");
    WriteFileAtomically(ChosenFile, project);
    const auto openProject = [] { Action("LoadParametersfromprojectfilel1")->trigger(); };
    const auto showOptions = [] { frmOptions->show(); };
    // The form is shown before the text is set, because its show step would otherwise replace the
    // typed text with the stored setting.
    const auto typeInto = [](QWidget* form, const char* edit, const char* text) {
        return [=] {
            form->show();
            Control<QLineEdit>(*form, edit)->setText(QString::fromUtf8(text));
        };
    };
    const auto mainWindow = [] { return static_cast<QWidget*>(Form1); };
    const auto options = [] { return static_cast<QWidget*>(frmOptions); };
    const auto single = [] { return static_cast<QWidget*>(frmSingle); };
    // The cases run in order on the same forms and partly build on each other. Where the shown
    // number is out of range, the step comes before the limit: 12 threads go down to 11 and are
    // held at 8, a pause of 900 goes to 899 and is held at 600, and a zoom of 30 goes to 31 and is
    // held at 25.
    const struct {
        const char* Situation;
        std::function<void()> Arrange;
        std::function<QWidget*()> Window;
        const char* Spinner;
        const char* Edit;
        int Direction;
        const char* Expected;
    } cases[] = {
        {"show step, zoom 7", [] {}, mainWindow, "UpDown1", "Edit5", +1, "8"},
        {"show step, 3 threads", [] {}, mainWindow, "UpDown2", "Edit10", -1, "2"},
        {"open project, zoom 5", openProject, mainWindow, "UpDown1", "Edit5", +1, "6"},
        {"open project, 12 threads", openProject, mainWindow, "UpDown2", "Edit10", -1, "8"},
        {"options, zoom 7", showOptions, options, "UpDown2", "Edit10", +1, "8"},
        {"options, 3 threads", showOptions, options, "UpDown1", "Edit2", +1, "4"},
        {"options, no pause", showOptions, options, "UpDown3", "Edit1", -1, "0"},
        // no integer: from the position the step before left, 0
        {"options, pause no integer", typeInto(frmOptions, "Edit1", "x"), options, "UpDown3", "Edit1", +1, "1"},
        {"options, pause typed", typeInto(frmOptions, "Edit1", "42"), options, "UpDown3", "Edit1", +1, "43"},
        {"options, pause beyond", typeInto(frmOptions, "Edit1", "900"), options, "UpDown3", "Edit1", -1, "600"},
        {"single, zoom typed", typeInto(frmSingle, "Edit3", "20"), single, "UpDown1", "Edit3", +1, "21"},
        {"single, zoom beyond", typeInto(frmSingle, "Edit3", "30"), single, "UpDown1", "Edit3", +1, "25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Situation);
        c.Arrange();
        auto* spinner = Control<TUpDown>(*c.Window(), c.Spinner);
        auto* edit = Control<QLineEdit>(*c.Window(), c.Edit);
        ASSERT_TRUE(spinner && edit);
        // Text and position are both kept, so that the key starts from the same state as the
        // click. For the text "x" the click leaves position 1; without putting 0 back, the key
        // would give 2 instead of 1.
        const QString shown = edit->text();
        const int position = spinner->Position();
        (c.Direction > 0 ? spinner->UpButton() : spinner->DownButton())->click();
        EXPECT_EQ(EditText(*c.Window(), c.Edit), c.Expected) << "click";
        edit->setText(shown);
        spinner->setPosition(position);
        QTest::keyClick(edit, c.Direction > 0 ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(EditText(*c.Window(), c.Edit), c.Expected) << "key";
        // Hidden again so that the next case shows the dialog anew and its show step runs.
        frmOptions->hide();
        frmSingle->hide();
    }
    EXPECT_TRUE(Boxes.empty());
}

// In this dialog UpDown2 steps the zoom and UpDown1 the thread count, the reverse of the main
// window. From the settings the values go from 7 to 8, from 3 to 4 and, for the pause, from 0 to
// 1. The defaults passed to the reads differ from all three, so a missing key cannot pass.
TEST_F(CommandsTest, OptionsOkStoresTheSteppedValues)
{
    frmOptions->show();
    Control<TUpDown>(*frmOptions, "UpDown2")->UpButton()->click();
    Control<TUpDown>(*frmOptions, "UpDown1")->UpButton()->click();
    Control<TUpDown>(*frmOptions, "UpDown3")->UpButton()->click();
    Control<QPushButton>(*frmOptions, "Button1")->click();

    const TIniFile ini(ConfigPath());
    EXPECT_EQ(ini.ReadInteger("IniParas", "DefaultZoom", 0), 8);
    EXPECT_EQ(ini.ReadInteger("IniParas", "DefaultThreadCount", 0), 4);
    EXPECT_EQ(ini.ReadInteger("IniParas", "SleepSeconds", -1), 1);
}

// Enter on a focused button presses that button, not the dialog's default.
TEST_F(CommandsTest, EnterOnAFocusedButtonPressesIt)
{
    // The settings file must come out unchanged, which shows that Enter did not also press the
    // options dialog's OK button, as that would store the settings.
    const std::string settingsBefore = ReadWholeFile(ConfigPath());
    const auto mainWindow = [] { return static_cast<QWidget*>(Form1); };
    const auto options = [] { return static_cast<QWidget*>(frmOptions); };
    const auto single = [] { return static_cast<QWidget*>(frmSingle); };
    // The two numbers are the recorder calls expected from one key press. No answer is set in this
    // test, so each dialog counts as cancelled.
    const struct {
        const char* Name;
        std::function<QWidget*()> Window;
        const char* Button;
        size_t FolderPrompts;
        size_t OpenDialogs;
        bool StaysOpen;
    } cases[] = {
        {"main window, path", mainWindow, "Button1", 1, 0, true},
        {"main window, open project", mainWindow, "Button2", 0, 1, true},
        {"options, path", options, "Button3", 1, 0, true},
        {"options, cancel", options, "Button2", 0, 0, false},
        {"single tile, path", single, "Button2", 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FolderPrompts.clear();
        OpenDialogs.clear();
        QWidget* window = c.Window();
        window->show();
        auto* button = Control<QPushButton>(*window, c.Button);
        ASSERT_NE(button, nullptr);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(FolderPrompts.size(), c.FolderPrompts);
        EXPECT_EQ(OpenDialogs.size(), c.OpenDialogs);
        EXPECT_EQ(window->isVisible(), c.StaysOpen);
        frmOptions->hide();
        frmSingle->hide();
    }
    EXPECT_EQ(ReadWholeFile(ConfigPath()), settingsBefore);
    EXPECT_TRUE(Boxes.empty());
}

// Alt+H types nothing, so the Enter that follows stores the path as it stood.
TEST_F(CommandsTest, AltLetterThenEnterInTheOptionsPathStoresThePathUnchanged)
{
    frmOptions->show();
    auto* path = Control<QLineEdit>(*frmOptions, "Edit12");
    ASSERT_NE(path, nullptr);
    path->setFocus();
    // A letter that did get into the edit would show up in the path that Enter stores.
    QTest::keyClick(path, Qt::Key_H, Qt::AltModifier);
    QTest::keyClick(path, Qt::Key_Return);

    EXPECT_FALSE(frmOptions->isVisible());
    EXPECT_EQ(TIniFile(ConfigPath()).ReadString("IniParas", "DefaultPath", {}), "/data/maps");
}

// Expected lists six texts in the order of ProjectInputs; the last two stay empty until the test
// sets them, since the program folder is not known when the table is built.
struct PartialProjectCase {
    const char* Name;
    const char* FileName; // under the program folder; "/" alone for the root
    std::string Bytes;    // not written when empty
    TInputTexts Expected; // Edit6 and Edit11 are filled in from the path
};

class OpenPartialProjectTest : public CommandsTest,
                               public ::testing::WithParamInterface<PartialProjectCase> {};

TEST_P(OpenPartialProjectTest, MissingOrBadValuesGiveTheDefaults)
{
    const PartialProjectCase& c = GetParam();
    // The first character is read without a check, so FileName must not be empty. A leading slash
    // marks a full path, and any other name is placed in the program folder.
    const bool atRoot = std::string(c.FileName).front() == '/';
    ChosenFile = atRoot ? std::string(c.FileName) : Folder() + c.FileName;
    // Without bytes no file is made, and the command gets the name of a file that does not exist.
    if (!c.Bytes.empty())
        WriteFileAtomically(ChosenFile, c.Bytes);
    // Every input starts with a text that differs from the expected one, so a value that is merely
    // left standing is noticed.
    SetInputs({"1", "2", "3", "4", "5", "6", "/old/", "Old.tsln"});

    // The button is used here and the menu entry in the other tests, so both ways to the command
    // are covered.
    Control<QPushButton>(*Form1, "Button2")->click();

    TInputTexts expected = c.Expected;
    expected[6] = ExtractFilePath(ChosenFile);
    expected[7] = ExtractFileName(ChosenFile);
    EXPECT_EQ(Inputs(), expected);
    EXPECT_EQ(OpenDialogs.size(), 1u);
    EXPECT_TRUE(Boxes.empty());
}

// Coordinates that are missing become empty, while a zoom or thread count that is missing, empty
// or no integer, such as 12.5 or "four", becomes 7 or 3 from the settings. Integers are shown as
// read, even 0 and -2. The last argument turns Name into the test's name, so it must be unique and
// consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPartialProjectTest,
    ::testing::Values(
        PartialProjectCase{"NoAreaSection",
                           "NoArea.tsln",
                           "[Zoom]\r\nZoom=9\r\n[THREADS]\r\nThreadCount=2\r\n",
                           {"", "", "", "", "9", "2"}},
        PartialProjectCase{"ZoomAndCountNoIntegers",
                           "Fraction.tsln",
                           "[AREA]\r\nLeftLongitude=1.5\r\n[Zoom]\r\nZoom=12.5\r\n"
                           "[THREADS]\r\nThreadCount=four\r\n",
                           {"1.5", "", "", "", "7", "3"}},
        PartialProjectCase{"ZoomAndCountEmpty",
                           "Empty.tsln",
                           "[Zoom]\r\nZoom=\r\n[THREADS]\r\nThreadCount=\r\n",
                           {"", "", "", "", "7", "3"}},
        PartialProjectCase{"ZeroAndNegativeShownAsRead",
                           "Negative.tsln",
                           "[Zoom]\r\nZoom=0\r\n[THREADS]\r\nThreadCount=-2\r\n",
                           {"", "", "", "", "0", "-2"}},
        PartialProjectCase{"TypedNameOfNoFile", "Typed.TSLN", "", {"", "", "", "", "7", "3"}},
        PartialProjectCase{"NoIniFile", "Picture.tsln", "\x01\x02 not [an ini\r\n", {"", "", "", "", "7", "3"}},
        PartialProjectCase{"RootFolder", "/NoSuchProject.tsln", "", {"", "", "", "", "7", "3"}}),
    [](const ::testing::TestParamInfo<PartialProjectCase>& info) { return std::string(info.param.Name); });

// The inputs hold texts of their own before the command, so clearing them or filling in defaults
// would be noticed as well as a change to the folder or file name.
TEST_F(CommandsTest, CancelledOpenProjectChangesNoInput)
{
    const TInputTexts before{"1", "2", "3", "4", "5", "6", "/old/", "Old.tsln"};
    SetInputs(before);
    ChosenFile.clear();

    Action("LoadParametersfromprojectfilel1")->trigger();

    EXPECT_EQ(OpenDialogs.size(), 1u);
    EXPECT_EQ(Inputs(), before);
}

// The first choice comes from the menu and the second run from the button, so the remembered name
// must be shared by both. First.tsln is not created: the name is kept even when there is no such
// file. The initial folder stays the one from the settings.
TEST_F(CommandsTest, OpenProjectStartsFromTheFileChosenLast)
{
    ChosenFile = Folder() + "First.tsln";
    Action("LoadParametersfromprojectfilel1")->trigger();
    ChosenFile.clear();
    Control<QPushButton>(*Form1, "Button2")->click();

    ASSERT_EQ(OpenDialogs.size(), 2u);
    EXPECT_EQ(OpenDialogs[1].FileName, Folder() + "First.tsln");
    EXPECT_EQ(OpenDialogs[1].InitialDir, "/data/maps");
}

TEST_F(CommandsTest, FolderPickerWritesTheChosenFolderAsReturnedAndKeepsTheTextOnCancel)
{
    const struct {
        const char* Name;
        AnsiString Chosen;
        std::string Expected;
    } cases[] = {
        {"cancel", "", "/kept"},
        {"folder, no separator added", "/data/new", "/data/new"},
        {"root", "/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set again for each case, as a folder chosen in one case would otherwise still be there
        // in the next.
        Control<QLineEdit>(*Form1, "Edit6")->setText(QStringLiteral("/kept"));
        ChosenFolder = c.Chosen;
        FolderPrompts.clear();

        Control<QPushButton>(*Form1, "Button1")->click();

        EXPECT_EQ(FolderPrompts, std::vector<AnsiString>{"Select path to save"});
        EXPECT_EQ(EditText(*Form1, "Edit6"), c.Expected);
    }
}

TEST_F(CommandsTest, AboutAndOptionsRunModally)
{
    // The returned dialog has been closed but not destroyed, since the forms live until TearDown,
    // so its address can still be compared.
    EXPECT_EQ(ModalDialogOf([] { Action("About1")->trigger(); }), frmAbout);
    EXPECT_EQ(ModalDialogOf([] { Action("Options2")->trigger(); }), frmOptions);
    EXPECT_FALSE(frmAbout->isVisible());
    EXPECT_FALSE(frmOptions->isVisible());
}

// The typed text tells whether the second command reuses the open dialog: a new window or a
// repeated show step could lose it.
TEST_F(CommandsTest, ConverterAndSingleTileDialogsOpenModelesslyAndOnlyOnce)
{
    const struct {
        const char* Action;
        QDialog* Dialog;
    } cases[] = {
        {"ConvertLongitudeorLatitudetodegreen1", frmConvert},
        {"Downloadsingleimage1", frmSingle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Action);
        // No dialog is reported when the command returns without running a loop of its own, which
        // is what makes the dialog modeless.
        EXPECT_EQ(ModalDialogOf([&] { Action(c.Action)->trigger(); }), nullptr);
        EXPECT_TRUE(c.Dialog->isVisible());
        auto* input = c.Dialog->findChild<QLineEdit*>();
        ASSERT_NE(input, nullptr);
        input->setText(QStringLiteral("typed"));

        Action(c.Action)->trigger();

        EXPECT_TRUE(c.Dialog->isVisible());
        EXPECT_EQ(input->text().toStdString(), "typed");
    }
    EXPECT_TRUE(Form1->isVisible());
}

// The modeless dialogs are windows of their own, yet the program still ends
// when its main window closes while they are open.
TEST_F(CommandsTest, OpenModelessDialogsDoNotKeepTheProgramRunning)
{
    Action("ConvertLongitudeorLatitudetodegreen1")->trigger();
    Action("Downloadsingleimage1")->trigger();
    ASSERT_TRUE(frmConvert->isVisible() && frmSingle->isVisible());
    // The program's own message loop, ended by the application when no window
    // keeps it running, else by the guard with 1.
    QTimer::singleShot(0, [] { Action("Exit1")->trigger(); });
    // Without the guard, a window that keeps the loop running would hang the whole test run
    // instead of failing this one test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);

    EXPECT_EQ(QApplication::exec(), 0);
}

// With no job running, the main window closes without asking, so no message box may appear.
TEST_F(CommandsTest, ExitClosesTheMainWindow)
{
    Action("Exit1")->trigger();
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(Boxes.empty());
}

} // namespace
