#include "FileIO.h"
#include "Shell.h"
#include "SysUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(ShellFilters, BecomeQtNameFilters) {
    EXPECT_EQ(QtNameFilters("TSLN Projects(*.tsln)|*.tsln"),
              QStringList{QStringLiteral("TSLN Projects(*.tsln)")});
    EXPECT_EQ(QtNameFilters("Logs|*.txt;*.log|All files|*"),
              (QStringList{QStringLiteral("Logs (*.txt *.log)"), QStringLiteral("All files (*)")}));
    EXPECT_TRUE(QtNameFilters("").isEmpty());
}

class OpenDialogTest : public ::testing::Test {
protected:
    void TearDown() override { SetOpenDialogHandler({}); }
};

TEST_F(OpenDialogTest, AChoiceBecomesTheFileNameAndACancelKeepsIt) {
    TOpenDialog dialog;
    dialog.Title = "Open project file:";
    dialog.Filter = "TSLN Projects(*.tsln)|*.tsln";
    dialog.InitialDir = "/home/anna/tsln";
    AnsiString answer = "/home/anna/tsln/Berlin.tsln";
    AnsiString seenStart;
    SetOpenDialogHandler([&](QWidget*, const TOpenDialog& shown) {
        EXPECT_EQ(shown.Title, "Open project file:");
        EXPECT_EQ(shown.InitialDir, "/home/anna/tsln");
        seenStart = shown.FileName;
        return answer;
    });

    EXPECT_TRUE(dialog.Execute(nullptr));
    EXPECT_EQ(dialog.FileName, "/home/anna/tsln/Berlin.tsln");

    answer = "";
    EXPECT_FALSE(dialog.Execute(nullptr));
    EXPECT_EQ(seenStart, "/home/anna/tsln/Berlin.tsln");
    EXPECT_EQ(dialog.FileName, "/home/anna/tsln/Berlin.tsln");
}

TEST(ShellOpen, StartsAnExecutableFileDetached) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const AnsiString marker = temp.path().toStdString() + "/started";
    const AnsiString program = temp.path().toStdString() + "/companion";
    WriteFileAtomically(program, "#!/bin/sh\ntouch '" + marker + "'\n");
    QFile::setPermissions(QString::fromStdString(program),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ShellOpen(program);

    EXPECT_TRUE(QTest::qWaitFor([&] { return FileExists(marker); }, 10000));
}

} // namespace
