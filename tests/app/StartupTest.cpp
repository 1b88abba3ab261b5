#include "AppTestSupport.h"

#include "Exception.h"
#include "ProgramEntry.h"
#include "Unit2.h"
#include "UnitOptions.h"
#include "convert.h"
#include "single.h"

#include <QApplication>
#include <QTest>

namespace {

class StartupTest : public ProgramFolderTest {};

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
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "no About dialog");
}

} // namespace
