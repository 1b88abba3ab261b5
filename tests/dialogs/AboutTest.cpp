/*
 * Checks how the About dialog uses the main window's texts: labels are filled at each showing,
 * while a click on a link reads the address anew. ShowWith sets the texts on Form1 and shows the
 * dialog; clicks then end in ShellTargets, where the base fixture records what would be opened.
 */
#include "DialogTestSupport.h"
#include "Unit2.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

class AboutTest : public DialogTest {
protected:
    AnsiString LabelText(const char* name) {
        return Dialog.findChild<QLabel*>(QString::fromUtf8(name))->text().toStdString();
    }

    void ClickLabel(const char* name) {
        QTest::mouseClick(Dialog.findChild<QLabel*>(QString::fromUtf8(name)), Qt::LeftButton);
    }

    // The texts are set before show() because the dialog copies them when it is shown.
    void ShowWith(const char* caption, const AnsiString& homepage, const AnsiString& mail) {
        Form1->setWindowTitle(QString::fromUtf8(caption));
        Form1->HomepageUrl = homepage;
        Form1->MailUrl = mail;
        Dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog));
    }

    // Built with the fixture, before SetUp creates the main window, so its constructor cannot take
    // the labels' texts from there.
    TfrmAbout Dialog;
};

TEST_F(AboutTest, EveryShowingTakesTheMainWindowsTextsOfThatMoment) {
    ShowWith("Tessellane 7.92", "http://first.example/tsln/", "mailto:first@example.org");
    EXPECT_EQ(LabelText("Label3"), "Tessellane 7.92");
    EXPECT_EQ(LabelText("Label4"), "http://first.example/tsln/");
    EXPECT_EQ(LabelText("Label7"), "mailto:first@example.org");

    // Hides the dialog without destroying it, so the next showing is a second one of the same
    // object.
    Dialog.findChild<QPushButton*>(QStringLiteral("bLater"))->click();
    EXPECT_FALSE(Dialog.isVisible());

    ShowWith("Tessellane", "http://second.example/tsln/", "mailto:second@example.org");
    EXPECT_EQ(LabelText("Label3"), "Tessellane");
    EXPECT_EQ(LabelText("Label4"), "http://second.example/tsln/");
    EXPECT_EQ(LabelText("Label7"), "mailto:second@example.org");
}

TEST_F(AboutTest, LinksOpenTheMembersAtTheClickNotTheLabels) {
    ShowWith("Tessellane 7.92", "http://shown.example/tsln/", "mailto:shown@example.org");
    Form1->HomepageUrl = "http://clicked.example/tsln/";
    Form1->MailUrl = "mailto:clicked@example.org";

    ClickLabel("Label4");
    ClickLabel("Label7");
    // Label3 is no link: its click must leave ShellTargets at two entries.
    ClickLabel("Label3");

    EXPECT_EQ(ShellTargets, (std::vector<AnsiString>{"http://clicked.example/tsln/",
                                                     "mailto:clicked@example.org"}));
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(AboutTest, AnEmptyAddressIsHandedToTheShellAsItIs) {
    ShowWith("Tessellane 7.92", "", "");
    ClickLabel("Label4");
    EXPECT_EQ(ShellTargets, std::vector<AnsiString>{""});
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(AboutTest, ShowsTheProgramIcon) {
    const QLabel* image = Dialog.findChild<QLabel*>(QStringLiteral("Image1"));
    EXPECT_FALSE(image->pixmap().isNull());
}

} // namespace
