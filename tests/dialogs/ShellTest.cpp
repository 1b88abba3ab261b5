/*
 * Covers three jobs of the shell layer: translating filter strings into Qt name filters, running
 * an open dialog through a handler that replaces the real one, and starting files. The start tests
 * write small shell scripts into a temporary folder and set their permissions, so that real files
 * decide what counts as a program.
 */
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
    // Labels and patterns alternate between the bars; semicolons become spaces in the brackets.
    // The filter above already names *.tsln in its label, so its pattern is not added a second
    // time.
    EXPECT_EQ(QtNameFilters("Logs|*.txt;*.log|All files|*"),
              (QStringList{QStringLiteral("Logs (*.txt *.log)"), QStringLiteral("All files (*)")}));
    EXPECT_TRUE(QtNameFilters("").isEmpty());
}

class OpenDialogTest : public ::testing::Test {
protected:
    // The handler outlasts the dialog object and captures a test's locals by reference, so it must
    // not stay set after the test.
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
        // Records the name the dialog opens with; the second run must start from the first choice.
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
    const AnsiString program = temp.path().toStdString() + "/companion.exe";
    WriteFileAtomically(program, "#!/bin/sh\ntouch '" + marker + "'\n");
    QFile::setPermissions(QString::fromStdString(program),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ShellOpen(program);

    // The program runs on its own after ShellOpen returns, so the marker file is awaited for up to
    // 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FileExists(marker); }, 10000));
}

TEST(ShellOpen, RunsOnlyExecutableExeFiles) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const auto executable = [&](const char* name, bool exec) {
        const AnsiString path = temp.path().toStdString() + "/" + name;
        WriteFileAtomically(path, "#!/bin/sh\n");
        QFile::setPermissions(QString::fromStdString(path),
                              QFile::ReadOwner | QFile::WriteOwner | (exec ? QFile::ExeOwner : QFile::Permissions()));
        return path;
    };
    // A program needs both the .exe ending, in small or capital letters, and the execute
    // permission on an existing file.
    EXPECT_TRUE(ShellStartsAsProgram(executable("vistrel.exe", true)));
    EXPECT_TRUE(ShellStartsAsProgram(executable("PLEXORE.EXE", true)));
    EXPECT_FALSE(ShellStartsAsProgram(executable("Job_log.txt", true))) << "a document on a FAT mount";
    EXPECT_FALSE(ShellStartsAsProgram(executable("plain.exe", false)));
    EXPECT_FALSE(ShellStartsAsProgram(temp.path().toStdString() + "/missing.exe"));
    EXPECT_FALSE(ShellStartsAsProgram("http://www.tessellane.example/tsln/"));
}

} // namespace
