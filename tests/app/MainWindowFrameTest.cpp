/*
 * Shows the main window once and checks its frame: fixed size, title bar buttons, position on the
 * screen and the single status bar label.
 */
#include "AppTestSupport.h"

#include "Unit1.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>

namespace {

class MainWindowFrame : public ProgramFolderTest {};

TEST_F(MainWindowFrame, FixedSizeCentredWithoutMaximiseAndTheHomepageInTheStatusBar)
{
    WriteServerParams("a,b,c,d,e,f,g,20\r\n");
    TForm1 form(nullptr);
    form.show();

    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed size";
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // The offset is |dx| + |dy| between the two centres, so 6 pixels across and 4 down still pass.
    const QPoint offset = form.geometry().center() - form.screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 10) << "centred on the desktop";

    const QList<QLabel*> labels = Control<QStatusBar>(form, "StatusBar1")->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text().toStdString(), HomepageAddress);
}

} // namespace
