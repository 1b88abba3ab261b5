#include "DesktopKeyboard.h"
#include "DialogTestSupport.h"
#include "Unit2.h"
#include "UnitOptions.h"
#include "convert.h"
#include "single.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The four dialogs as the start-up makes them: owned by the main window.
class DialogWindowsTest : public DialogTest {
protected:
    void SetUp() override {
        // The base comes first: it creates the main window that the dialogs take as parent.
        DialogTest::SetUp();
        About = std::make_unique<TfrmAbout>(MainWindow.get());
        Convert = std::make_unique<TfrmConvert>(MainWindow.get());
        Options = std::make_unique<TfrmOptions>(MainWindow.get());
        Single = std::make_unique<TfrmSingle>(MainWindow.get());
    }

    void TearDown() override {
        // The dialogs go before the main window. As their parent it would delete them itself, and
        // the unique_ptrs would then delete them a second time.
        Single.reset();
        Options.reset();
        Convert.reset();
        About.reset();
        DialogTest::TearDown();
    }

    QWidget* WindowNamed(const char* name) const {
        for (QWidget* window : {static_cast<QWidget*>(MainWindow.get()), static_cast<QWidget*>(About.get()),
                                static_cast<QWidget*>(Convert.get()), static_cast<QWidget*>(Options.get()),
                                static_cast<QWidget*>(Single.get())}) {
            if (window->objectName() == QString::fromUtf8(name))
                return window;
        }
        return nullptr;
    }

    static void ShowActive(QWidget& window) {
        window.show();
        window.activateWindow();
        // Exposure is not enough here: a widget gets the keyboard focus when its window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    TDesktopKeyboard Keyboard;
    std::unique_ptr<TfrmAbout> About;
    std::unique_ptr<TfrmConvert> Convert;
    std::unique_ptr<TfrmOptions> Options;
    std::unique_ptr<TfrmSingle> Single;
};

// No dialog has a button in the cancel role, so Escape closes none of them.
TEST_F(DialogWindowsTest, EscapeLeavesEveryDialogOpen) {
    // The casts give the list one element type, which the braces need to form it.
    for (QDialog* dialog : {static_cast<QDialog*>(About.get()), static_cast<QDialog*>(Convert.get()),
                            static_cast<QDialog*>(Options.get()), static_cast<QDialog*>(Single.get())}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog->isVisible());
        dialog->hide();
    }
}

TEST_F(DialogWindowsTest, EnterPressesTheAboutBoxsOk) {
    ShowActive(*About);
    // The key goes to the dialog, not to a button, so it is the dialog's default button that must
    // react and close it.
    QTest::keyClick(About.get(), Qt::Key_Return);
    EXPECT_FALSE(About->isVisible());
}

// The modeless dialogs are windows of their own that the main window can
// cover; the modal ones stay above their owner; only the converter is always
// on top.
TEST_F(DialogWindowsTest, OnlyTheModalDialogsStayAboveTheMainWindow) {
    const struct {
        QDialog* Dialog;
        Qt::WindowType Kind;
        bool OnTop;
    } cases[] = {
        {About.get(), Qt::Dialog, false},
        {Options.get(), Qt::Dialog, false},
        {Convert.get(), Qt::Window, true},
        {Single.get(), Qt::Window, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dialog->objectName().toStdString());
        EXPECT_EQ(c.Dialog->windowType(), c.Kind);
        EXPECT_EQ(c.Dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.OnTop);
        EXPECT_FALSE(c.Dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_FALSE(c.Dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_TRUE(c.Dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // Qt::Window makes a dialog a window of its own, yet the parent remains, and with it the
        // ownership.
        EXPECT_EQ(c.Dialog->parentWidget(), MainWindow.get());
    }
}

struct FirstTabStop {
    const char* Window;
    const char* First;
};

void PrintTo(const FirstTabStop& param, std::ostream* out) { *out << param.Window; }

class FirstTabStopTest : public DialogWindowsTest, public ::testing::WithParamInterface<FirstTabStop> {
protected:
    QWidget* Window() const { return WindowNamed(GetParam().Window); }
};

// Each window opens with the focus on the first control of its tab order.
TEST_P(FirstTabStopTest, WindowOpensWithTheFocusOnIt) {
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    ShowActive(*window);
    const QWidget* focus = QApplication::focusWidget();
    // With no focus at all, the comparison fails with "(none)" instead of reading a null pointer.
    EXPECT_EQ(focus ? focus->objectName().toStdString() : "(none)", GetParam().First);
}

INSTANTIATE_TEST_SUITE_P(Windows, FirstTabStopTest,
                         ::testing::Values(FirstTabStop{"TForm1", "Edit1"}, FirstTabStop{"TfrmAbout", "bLater"},
                                           FirstTabStop{"TfrmConvert", "Edit1"},
                                           FirstTabStop{"TfrmOptions", "Edit12"},
                                           FirstTabStop{"TfrmSingle", "Button1"}),
                         [](const auto& info) { return std::string(info.param.Window); });

struct TabOrder {
    const char* Window;
    std::vector<std::string> Stops;
};

void PrintTo(const TabOrder& param, std::ostream* out) { *out << param.Window; }

class TabOrderTest : public DialogWindowsTest, public ::testing::WithParamInterface<TabOrder> {
protected:
    QWidget* Window() const { return WindowNamed(GetParam().Window); }
};

std::string FocusName() {
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName().toStdString() : "(none)";
}

// Tab from the first stop visits every stop once, in the stored order, and
// comes back to the first; the spinners are no stops.
TEST_P(TabOrderTest, TabWalksTheStoredOrder) {
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    ShowActive(*window);
    std::vector<std::string> visited{FocusName()};
    constexpr size_t MaxPresses = 30;
    for (size_t i = 0; i < MaxPresses; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (FocusName() == visited.front())
            break;
        visited.push_back(FocusName());
    }
    EXPECT_EQ(visited, GetParam().Stops);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TabOrderTest,
    ::testing::Values(TabOrder{"TForm1",
                               {"Edit1", "Edit3", "Edit2", "Edit4", "Edit5", "Edit10", "Edit6", "Button1",
                                "BitBtn1", "Edit11", "Button2", "Memo1"}},
                      TabOrder{"TfrmAbout", {"bLater"}},
                      TabOrder{"TfrmConvert", {"Edit1", "Edit2", "Edit3", "Edit4", "Button1"}},
                      TabOrder{"TfrmOptions",
                               {"Edit12", "Button3", "Edit10", "Edit2", "Edit1", "Button1", "Button2",
                                "CheckBoxUseProxy", "EditProxyServer", "EditProxyPort", "EditProxyPassword",
                                "EditProxyUsername"}},
                      TabOrder{"TfrmSingle", {"Button1", "Edit1", "Edit2", "Edit3", "Edit6", "Button2"}}),
    [](const auto& info) { return std::string(info.param.Window); });

// Alt with a letter that no shortcut takes types nothing in any edit.
TEST_F(DialogWindowsTest, AltWithALetterTypesNothingInAnyEdit) {
    for (QWidget* window : {static_cast<QWidget*>(MainWindow.get()), static_cast<QWidget*>(Convert.get()),
                            static_cast<QWidget*>(Options.get()), static_cast<QWidget*>(Single.get())}) {
        ShowActive(*window);
        for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            SCOPED_TRACE(window->objectName().toStdString() + "." + edit->objectName().toStdString());
            edit->setText(QStringLiteral("x"));
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_H, Qt::AltModifier);
            EXPECT_EQ(edit->text().toStdString(), "x");
        }
        window->hide();
    }
}

// A lowered outer and a raised inner bevel: dark then light from the top-left
// edge inwards, light then dark from the bottom-right edge.
TEST_F(DialogWindowsTest, AboutPanelShowsALoweredOuterAndARaisedInnerBevel) {
    ShowActive(*About);
    auto* panel = About->findChild<QFrame*>(QStringLiteral("Panel1"));
    ASSERT_NE(panel, nullptr);
    const QImage image = panel->grab().toImage();
    const QRgb dark = panel->palette().color(QPalette::Dark).rgb();
    const QRgb light = panel->palette().color(QPalette::Light).rgb();
    // With equal colours the pixel checks below could not tell a raised edge from a lowered one.
    ASSERT_NE(dark, light);
    // Samples are taken at the middle of each side, away from the corners where light and dark
    // edges meet.
    const int midX = image.width() / 2;
    const int midY = image.height() / 2;
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    EXPECT_EQ(image.pixel(midX, 0), dark);
    EXPECT_EQ(image.pixel(0, midY), dark);
    EXPECT_EQ(image.pixel(midX, 1), light);
    EXPECT_EQ(image.pixel(1, midY), light);
    EXPECT_EQ(image.pixel(midX, bottom), light);
    EXPECT_EQ(image.pixel(right, midY), light);
    // The inner ring lies one pixel in: for an image 100 pixels high, bottom is 99 and this reads
    // row 98.
    EXPECT_EQ(image.pixel(midX, bottom - 1), dark);
    EXPECT_EQ(image.pixel(right - 1, midY), dark);
}

} // namespace
