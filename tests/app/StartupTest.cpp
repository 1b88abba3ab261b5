#include "AppTestSupport.h"

#include "Exception.h"
#include "ProgramEntry.h"
#include "Unit2.h"
#include "UnitOptions.h"
#include "convert.h"
#include "single.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

class StartupTest : public ProgramFolderTest {};

// Sets an environment variable (or unsets it, for nullptr) for the life of
// the object; a child process started meanwhile inherits it.
class TScopedVariable {
public:
    TScopedVariable(const char* name, const char* value) : Name(name)
    {
        if (const char* previous = std::getenv(name))
            Previous = previous;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TScopedVariable()
    {
        if (Previous)
            setenv(Name.c_str(), Previous->c_str(), 1);
        else
            unsetenv(Name.c_str());
    }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    std::string Name;
    std::optional<std::string> Previous;
};

const char* const GermanLocale = "de_DE.UTF-8";

template <class TWidget>
std::string ChildText(const QWidget& parent, const char* name)
{
    const auto* child = parent.findChild<TWidget*>(QString::fromUtf8(name));
    return child ? child->text().toStdString() : std::string("(no ") + name + ")";
}

// The start-up in a process whose system locale is German: what differs from
// the expectation, one line each.
std::vector<std::string> GermanStartupDifferences()
{
    std::vector<std::string> differences;
    const auto expect = [&differences](const std::string& what, const std::string& seen, const std::string& wanted) {
        if (seen != wanted)
            differences.push_back(what + ": \"" + seen + "\", not \"" + wanted + "\"");
    };
    RunApplication(StartupFormCreations(), [&] {
        expect("system locale", QLocale::system().name().toStdString(), "de_DE");
        QFileDialog fileDialog;
        fileDialog.setOption(QFileDialog::DontUseNativeDialog);
        expect("file dialog folder label", ChildText<QLabel>(fileDialog, "lookInLabel"), "Suchen in:");
        expect("file dialog name label", ChildText<QLabel>(fileDialog, "fileNameLabel"), "Datei&name:");
        QMessageBox box(QMessageBox::NoIcon, {}, {}, QMessageBox::Ok | QMessageBox::Cancel);
        expect("message box cancel button", box.button(QMessageBox::Cancel)->text().toStdString(), "Abbrechen");
        // texts of the program's own that are also Qt's
        expect("main window caption", Form1->windowTitle().toStdString(), "Tessellane 7.92");
        expect("File menu", Control<QMenu>(*Form1, "File1")->title().toStdString(), "&File");
        expect("Exit entry", Control<QAction>(*Form1, "Exit1")->text().toStdString(), "E&xit");
        expect("Options caption", frmOptions->windowTitle().toStdString(), "Options");
        expect("Options cancel", ChildText<QPushButton>(*frmOptions, "Button2"), "Cancel");
        expect("About OK", ChildText<QPushButton>(*frmAbout, "bLater"), "&OK");
        expect("single-tile download", ChildText<QPushButton>(*frmSingle, "Button1"), "Download");
        return 0;
    });
    return differences;
}

void ExitWithGermanStartupDifferences()
{
    const std::vector<std::string> differences = GermanStartupDifferences();
    for (const std::string& difference : differences)
        std::fprintf(stderr, "%s\n", difference.c_str());
    std::fflush(stderr);
    std::_Exit(differences.empty() ? 0 : 1);
}

TEST_F(StartupTest, CreatesTheFiveFormsInOrderShowsTheMainWindowAndRunsTheLoop)
{
    WriteServerParams("a,b,c,d,e,f,g,20\r\n");
    int loops = 0;
    const int result = RunApplication(StartupFormCreations(), [&] {
        ++loops;
        EXPECT_EQ(QApplication::applicationDisplayName().toStdString(), "Tessellane");
        EXPECT_NE(frmAbout, nullptr);
        EXPECT_NE(frmConvert, nullptr);
        EXPECT_NE(frmOptions, nullptr);
        EXPECT_NE(frmSingle, nullptr);
        EXPECT_TRUE(Form1 != nullptr && Form1->isVisible());
        EXPECT_EQ(Form1->windowTitle().toStdString(), "Tessellane 7.92");
        EXPECT_FALSE(frmOptions->isVisible());
        // the desktop's keys hold in the loop: Alt+H types nothing
        auto* projectName = Control<QLineEdit>(*Form1, "Edit11");
        QTest::keyClick(projectName, Qt::Key_H, Qt::AltModifier);
        EXPECT_EQ(projectName->text().toStdString(), "NewProject.tsln");
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(loops, 1);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(frmSingle, nullptr);
}

TEST_F(StartupTest, FailedFormCreationShowsOneErrorBoxAndSkipsTheLoop)
{
    struct Case {
        std::function<void()> Fail;
        std::string Message;
    };
    const Case cases[] = {
        {[] { throw Exception("Out of resources"); }, "Out of resources"},
        {[] { throw 42; }, ""},
    };
    for (const Case& c : cases) {
        Boxes.clear();
        std::vector<std::string> created;
        bool loopRan = false;
        const std::vector<TFormCreation> creations = {
            [&](TApplicationForms&) { created.push_back("Form1"); },
            [&](TApplicationForms&) { c.Fail(); },
            [&](TApplicationForms&) { created.push_back("frmConvert"); },
        };
        // The comma expression sets the flag and returns 0. The second step fails, so the third
        // must not add "frmConvert", and the result is 0 as after a normal run.
        EXPECT_EQ(RunApplication(creations, [&] { return loopRan = true, 0; }), 0);
        EXPECT_FALSE(loopRan);
        EXPECT_EQ(created, std::vector<std::string>{"Form1"});
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Caption, "Tessellane");
        EXPECT_TRUE(Boxes[0].ErrorIcon);
        EXPECT_EQ(Boxes[0].Text, c.Message);
    }
}

TEST_F(StartupTest, FormsCreatedBeforeAFailureAreReleased)
{
    const std::vector<TFormCreation> creations = {
        [](TApplicationForms& forms) { forms.CreateForm(Form1); },
        [](TApplicationForms&) { throw Exception("no About dialog"); },
    };
    RunApplication(creations, [] { return 0; });
    // The first step filled this pointer; the failure of the second must clear it again.
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "no About dialog");
}

// The system locale is fixed for a process, so the start-up runs again in a
// child process whose environment names the German locale.
TEST_F(StartupTest, QtsOwnTextsFollowTheSystemLocaleAndTheProgramsOwnStayAsStored)
{
    const QString catalog = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
    ASSERT_TRUE(QFileInfo(catalog).isFile())
        << catalog.toStdString() << " is missing: scripts/setup installs qt6-translations-l10n";
    WriteServerParams("a,b,c,d,e,f,g,20\r\n");
    const TScopedVariable all("LC_ALL", GermanLocale);
    const TScopedVariable messages("LC_MESSAGES", nullptr);
    const TScopedVariable lang("LANG", GermanLocale);
    const TScopedVariable languages("LANGUAGE", nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithGermanStartupDifferences(), ::testing::ExitedWithCode(0), "");
}

} // namespace
