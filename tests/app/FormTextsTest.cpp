#include "AppTestSupport.h"

#include "ProgramEntry.h"
#include "Unit2.h"
#include "UnitOptions.h"
#include "convert.h"
#include "single.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <memory>
#include <string>

namespace {

// scripts/setup installs it; the layouts' Windows fonts resolve to it.
const QString InstalledFace = QStringLiteral("Liberation Sans");

// The place a widget gives its text, as its style lays it out; a button
// keeps its label margin clear as well.
QRect TextPlace(const QWidget& widget)
{
    if (const auto* check = qobject_cast<const QCheckBox*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button) / 2;
        return button->style()
            ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
            .adjusted(margin, 0, -margin, 0);
    }
    return widget.contentsRect();
}

QString ShownText(const QWidget& widget)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        text = button->text();
    else if (const auto* group = qobject_cast<const QGroupBox*>(&widget))
        text = group->title();
    // An access-key marker is not drawn.
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// The program's five windows as the start-up creates them, each shown once
// so that its show step has set its texts.
class FormTextsTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        SubstituteLayoutFonts();
        WriteServerParams("a,b,c,d,e,f,g,20\r\n");
        Forms = std::make_unique<TApplicationForms>();
        for (const TFormCreation& create : StartupFormCreations())
            create(*Forms);
        for (QWidget* window : Windows()) {
            window->show();
            window->hide();
        }
        // The main window's status labels with the widest texts a job gives them.
        Control<QLabel>(*Form1, "Label14")
            ->setText(QStringLiteral("MinX=33554431,MinY=33554431,MaxX=33554431,MaxY=33554431"));
        Control<QLabel>(*Form1, "Label15")->setText(QStringLiteral("Total images: 2147483647"));
        Control<QLabel>(*Form1, "LabelSTXT")->setText(QStringLiteral("Loading server parameters...finished"));
    }

    void TearDown() override
    {
        Forms.reset();
        ProgramFolderTest::TearDown();
    }

    static std::vector<QWidget*> Windows() { return {Form1, frmAbout, frmConvert, frmOptions, frmSingle}; }

    std::unique_ptr<TApplicationForms> Forms;
};

TEST_F(FormTextsTest, EveryTextFitsItsStoredPlaceInTheInstalledFont)
{
    ASSERT_TRUE(QFontDatabase::families().contains(InstalledFace))
        << "the font that scripts/setup installs is missing: " << InstalledFace.toStdString();
    int measured = 0;
    for (QWidget* window : Windows()) {
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            const QString text = ShownText(*widget);
            if (widget->window() != window || text.trimmed().isEmpty())
                continue;
            ++measured;
            const std::string where =
                window->objectName().toStdString() + "::" + widget->objectName().toStdString();
            SCOPED_TRACE(where + " \"" + text.toStdString() + "\"");
            // A fallback to some other face would measure nothing the user sees.
            ASSERT_EQ(QFontInfo(widget->font()).family().toStdString(), InstalledFace.toStdString())
                << "asked for " << widget->font().family().toStdString();
            const QFontMetrics metrics(widget->font());
            const QRect place = TextPlace(*widget);
            EXPECT_LE(metrics.horizontalAdvance(text), place.width());
            EXPECT_LE(metrics.height(), place.height());
        }
    }
    EXPECT_GT(measured, 30);
}

} // namespace
