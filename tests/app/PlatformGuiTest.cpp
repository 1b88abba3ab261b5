#include "AppTestSupport.h"

#include "DataProtection.h"
#include "DesktopKeyboard.h"
#include "Exception.h"
#include "FileIO.h"
#include "Guard.h"
#include "Shell.h"
#include "UpDown.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

class UpDownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Edit->setObjectName(QStringLiteral("Edit5"));
        Edit->setText(QStringLiteral("13"));
        Spinner->setMin(1);
        Spinner->setMax(19);
        Spinner->setPosition(13);
        Spinner->setAssociate(QStringLiteral("Edit5"));
    }

    QWidget Window;
    QLineEdit* Edit = new QLineEdit(&Window);
    TUpDown* Spinner = new TUpDown(&Window);
};

TEST_F(UpDownTest, ButtonsStepWithinTheRangeWithoutWrapping)
{
    Spinner->UpButton()->click();
    EXPECT_EQ(Edit->text().toStdString(), "14");
    // From 14 the fifth click reaches 19; the other five must change nothing.
    for (int i = 0; i < 10; ++i)
        Spinner->UpButton()->click();
    EXPECT_EQ(Spinner->Position(), 19);
    EXPECT_EQ(Edit->text().toStdString(), "19");
    Spinner->setPosition(1);
    // A step counts from the text in the edit, so the text is reset together with the position.
    Edit->setText(QStringLiteral("1"));
    Spinner->DownButton()->click();
    EXPECT_EQ(Spinner->Position(), 1);
    EXPECT_EQ(Edit->text().toStdString(), "1");
}

TEST_F(UpDownTest, StepsFromTheNumberTheEditShowsAndStaysInTheRange)
{
    const struct {
        const char* Shown;
        int Direction;
        const char* Expected;
    } cases[] = {
        {"3", +1, "4"},      // the edit, not the position 13
        {"3", -1, "2"},
        {"-7", -1, "1"},     // below the range: held at the minimum
        {"22", +1, "19"},    // above the range: held at the maximum
        {"22", -1, "19"},
        {"19", +1, "19"},    // no wrap-around at either end
        {"1", -1, "1"},
        {"2147483647", +1, "19"},
        {"abc", +1, "14"},   // no integer: from the position
        {"", -1, "12"},
        {"4.5", +1, "14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        Spinner->setPosition(13);
        // Set after the position, so the edit shows the case's string while the position is 13.
        // "22" with -1 gives 21, which is still held at 19; "abc" with +1 gives 13 + 1 = 14.
        Edit->setText(QString::fromUtf8(c.Shown));
        (c.Direction > 0 ? Spinner->UpButton() : Spinner->DownButton())->click();
        EXPECT_EQ(Edit->text().toStdString(), c.Expected);
        EXPECT_EQ(Spinner->Position(), std::stoi(c.Expected));
    }
}

// The spinner is no tab stop: Up and Down in its edit step by the rule of a
// click, in a read-only edit too.
TEST_F(UpDownTest, UpAndDownInTheBoundEditStepAsAClickAndTheSpinnerTakesNoFocus)
{
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    EXPECT_EQ(Spinner->focusPolicy(), Qt::NoFocus);
    const struct {
        const char* Shown;
        bool ReadOnly;
        Qt::Key Key;
        const char* Expected;
    } cases[] = {
        {"3", true, Qt::Key_Up, "4"},
        {"3", true, Qt::Key_Down, "2"},
        {"19", true, Qt::Key_Up, "19"},
        {"1", false, Qt::Key_Down, "1"},
        {"22", false, Qt::Key_Down, "19"},
        {"abc", false, Qt::Key_Up, "14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        Spinner->setPosition(13);
        Edit->setReadOnly(c.ReadOnly);
        Edit->setText(QString::fromUtf8(c.Shown));
        QTest::keyClick(Edit, c.Key);
        EXPECT_EQ(Edit->text().toStdString(), c.Expected);
        EXPECT_EQ(Spinner->Position(), std::stoi(c.Expected));
    }
}

// A main window's button and edit, and a dialog with a default button and
// another one, as the forms lay them out.
class DesktopKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ok->setDefault(true);
        Other->setAutoDefault(false);
        QObject::connect(MainButton, &QPushButton::clicked, MainButton, [this] { Pressed.push_back("main"); });
        QObject::connect(Ok, &QPushButton::clicked, Ok, [this] { Pressed.push_back("ok"); });
        QObject::connect(Other, &QPushButton::clicked, Other, [this] { Pressed.push_back("other"); });
        for (QWidget* window : {&MainWindow, static_cast<QWidget*>(&Dialog)}) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        }
    }

    TDesktopKeyboard Keyboard;
    QWidget MainWindow;
    QLineEdit* MainEdit = new QLineEdit(&MainWindow);
    QPushButton* MainButton = new QPushButton(&MainWindow);
    QDialog Dialog;
    QLineEdit* DialogEdit = new QLineEdit(&Dialog);
    QPushButton* Ok = new QPushButton(&Dialog);
    QPushButton* Other = new QPushButton(&Dialog);
    std::vector<std::string> Pressed;
};

TEST_F(DesktopKeyboardTest, EnterPressesTheFocusedPushButtonAndOnlyIt)
{
    const struct {
        QWidget* Target;
        Qt::Key Key;
        const char* Expected;
    } cases[] = {
        {MainButton, Qt::Key_Return, "main"},
        {MainButton, Qt::Key_Enter, "main"},
        {Other, Qt::Key_Return, "other"},
        {Other, Qt::Key_Enter, "other"},
        {Ok, Qt::Key_Return, "ok"},
        {DialogEdit, Qt::Key_Return, "ok"}, // an edit's Enter still goes to the default button
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        Pressed.clear();
        QTest::keyClick(c.Target, c.Key);
        EXPECT_EQ(Pressed, std::vector<std::string>{c.Expected});
    }
}

TEST_F(DesktopKeyboardTest, AltWithALetterTypesNothingInAnEdit)
{
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Expected;
    } cases[] = {
        {Qt::Key_H, Qt::AltModifier, "x"},
        {Qt::Key_H, Qt::AltModifier | Qt::ShiftModifier, "x"},
        {Qt::Key_5, Qt::AltModifier, "x"},
        {Qt::Key_H, Qt::NoModifier, "xh"},
    };
    for (QLineEdit* edit : {MainEdit, DialogEdit}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Expected);
            edit->setText(QStringLiteral("x"));
            QTest::keyClick(edit, c.Key, c.Modifiers);
            EXPECT_EQ(edit->text().toStdString(), c.Expected);
        }
    }
}

struct TOpenedDialog {
    std::string Folder;
    std::string FileName;
};

// Runs the real open-file dialog and cancels it from inside its modal run,
// telling where it opened and what name it offered.
TOpenedDialog OpenAndCancel(const AnsiString& initialDir)
{
    TOpenedDialog seen{"(no file dialog)", ""};
    QTimer::singleShot(0, [&seen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            seen.Folder = dialog->directory().absolutePath().toStdString();
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            seen.FileName = name ? name->text().toStdString() : "(no file name edit)";
        }
        if (modal)
            modal->close();
    });
    TOpenDialog dialog;
    dialog.InitialDir = initialDir;
    EXPECT_FALSE(dialog.Execute(nullptr));
    return seen;
}

// A start folder that does not exist opens its nearest existing parent with
// no file name, not the parent with the missing folder's name filled in.
TEST(OpenDialogTest, StartsInTheNearestExistingFolderWithAnEmptyFileName)
{
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("maps")));
    WriteFileAtomically(root + "/notes.txt", "x");
    const struct {
        std::string InitialDir;
        std::string Folder;
    } cases[] = {
        {root + "/tsln", root},
        {root + "/a/b/c", root},
        {root + "/maps", root + "/maps"},
        {root + "/maps/", root + "/maps"},
        {root + "/notes.txt", root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.InitialDir);
        const TOpenedDialog seen = OpenAndCancel(c.InitialDir);
        EXPECT_EQ(seen.Folder, c.Folder);
        EXPECT_EQ(seen.FileName, "");
    }
}

// Enough rows that the view must scroll to show the end.
class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        View.resize(300, 120);
        View.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
    }

    // Appends the rows and waits for the coalesced refresh that sizes the range for them.
    void AppendRowsAndRefresh(int rows)
    {
        for (int i = 0; i < rows; ++i)
            View.Append("Thread1:seq=" + std::to_string(i) + ", file=1-2.jpg  ->ok!");
        // The scroll range counts rows: entries less the whole lines that fit. With 200 entries
        // and 7 visible lines the maximum is 193; with fewer entries than lines it is 0.
        const int visibleRows = View.viewport()->height() / View.fontMetrics().lineSpacing();
        const int expected = std::max(0, static_cast<int>(View.Entries().Count()) - visibleRows);
        // The wait runs the event loop, which lets the pending refresh happen. A failed assertion
        // leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Vertical()->maximum() == expected; }, RefreshTimeoutMs));
    }

    QScrollBar* Vertical() const { return View.verticalScrollBar(); }

    static constexpr int RefreshTimeoutMs = 5000;
    TLogView View;
};

TEST_F(LogViewTest, FollowsTheEndAgainAfterAClearUntilTheUserScrollsAway)
{
    ASSERT_NO_FATAL_FAILURE(AppendRowsAndRefresh(200));
    ASSERT_GT(Vertical()->maximum(), 0);
    EXPECT_EQ(Vertical()->value(), Vertical()->maximum());

    for (const int rows : {200, 50}) {
        SCOPED_TRACE(rows);
        View.Clear();
        ASSERT_NO_FATAL_FAILURE(AppendRowsAndRefresh(rows));
        ASSERT_GT(Vertical()->maximum(), 0);
        EXPECT_EQ(Vertical()->value(), Vertical()->maximum());
    }

    // Moving the bar off its maximum stands for the user scrolling away; the 20 new rows enlarge
    // the range but must not move the value.
    Vertical()->setValue(5);
    ASSERT_NO_FATAL_FAILURE(AppendRowsAndRefresh(20));
    EXPECT_EQ(Vertical()->value(), 5);
}

class GuardTest : public ProgramFolderTest {};

TEST_F(GuardTest, EscapingFailuresReachTheErrorBoxAndTheCallerGoesOn)
{
    RunGuarded([] { throw Exception("Unable to write to /x"); });
    RunGuarded([] { throw std::runtime_error("bad state"); });
    RunGuarded([] { throw 7; });
    // Returns normally and so adds no box, which leaves three for four calls.
    RunGuarded([] {});
    ASSERT_EQ(Boxes.size(), 3u);
    EXPECT_EQ(Boxes[0].Text, "Unable to write to /x");
    EXPECT_EQ(Boxes[1].Text, "bad state");
    EXPECT_EQ(Boxes[2].Text, "");
    for (const TMessageBoxRecord& box : Boxes) {
        EXPECT_EQ(box.Caption, "Tessellane");
        EXPECT_TRUE(box.ErrorIcon);
    }
    ShowMessage("No logfile now.      ");
    EXPECT_EQ(Boxes.back().Text, "No logfile now.      ");
    EXPECT_FALSE(Boxes.back().ErrorIcon);
}

// Points the user's configuration folder elsewhere for one test.
class ConfigHome {
public:
    // The variable must be set already, since a std::string cannot be built from the null that
    // getenv gives otherwise; main sets it before the tests run. The copy keeps the old value when
    // setenv replaces it.
    ConfigHome() : Saved(std::getenv("XDG_CONFIG_HOME"))
    {
        setenv("XDG_CONFIG_HOME", Dir.path().toLocal8Bit().constData(), 1);
    }
    // Restores the variable before Dir is destroyed, as members go after this body. Nested objects
    // unwind in reverse, so the outermost puts the first value back.
    ~ConfigHome() { setenv("XDG_CONFIG_HOME", Saved.c_str(), 1); }
    std::string KeyFile() const { return Dir.path().toStdString() + "/tessellane/password.key"; }

private:
    std::string Saved;
    QTemporaryDir Dir;
};

TEST(DataProtectionTest, ProtectedPasswordOpensForTheSameUserOnly)
{
    ConfigHome home;
    const std::string first = ProtectPassword("pa:ss wörd");
    const std::string second = ProtectPassword("pa:ss wörd");
    EXPECT_TRUE(IsProtectedPassword(first));
    EXPECT_NE(first, second); // a fresh nonce each time
    EXPECT_EQ(first.find("pa:ss"), std::string::npos);
    EXPECT_EQ(UnprotectPassword(first), "pa:ss wörd");
    EXPECT_EQ(UnprotectPassword(second), "pa:ss wörd");
    struct stat key {};
    ASSERT_EQ(stat(home.KeyFile().c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    // A second, fresh folder plays the other user: the key that sealed the text is not in it.
    ConfigHome otherUser;
    EXPECT_EQ(UnprotectPassword(first), "");
}

TEST(DataProtectionTest, PlainEmptyAndDamagedTexts)
{
    ConfigHome home;
    EXPECT_EQ(ProtectPassword(""), "");
    EXPECT_EQ(UnprotectPassword(""), "");
    EXPECT_EQ(UnprotectPassword("plain"), "plain");
    const std::string sealed = ProtectPassword("secret");
    std::string damaged = sealed;
    // Picking A or B by the present value guarantees a real change near the end of the text.
    char& inCiphertext = damaged[damaged.size() - 8];
    inCiphertext = inCiphertext == 'A' ? 'B' : 'A';
    EXPECT_EQ(UnprotectPassword(damaged), "");
    // The prefix marks a text as protected, so unlike "plain" it is not handed back as it is when
    // the rest cannot be opened.
    EXPECT_EQ(UnprotectPassword(std::string(ProtectedPrefix) + "not base64!"), "");
    EXPECT_EQ(UnprotectPassword(ProtectedPrefix), "");
}

} // namespace
