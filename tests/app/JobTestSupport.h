#pragma once

// The main window on a temporary program folder with a loopback tile server,
// shared by the job tests.
#include "AppTestSupport.h"

#include "Classes.h"
#include "IdHTTP.h"
#include "LogView.h"
#include "Shell.h"
#include "TileServer.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <regex>
#include <sstream>

// An upper bound for a hanging job; a wait ends as soon as its condition holds.
inline constexpr int JobTimeoutMs = 60000;

// Returns the lines without their line ends, so a test that cares about CRLF must read the raw
// file.
inline std::vector<std::string> FileLines(const std::string& path)
{
    TStringList lines;
    lines.LoadFromFile(path);
    return lines.Strings;
}

// Inputs of one job as the user types them.
struct TJobInputs {
    std::string Left = "-170";
    std::string Right = "170";
    std::string Top = "80";
    std::string Bottom = "-80";
    std::string Zoom = "1";
    std::string Threads = "2";
    std::string Project = "Job.tsln";
};

// The real main window on a temporary program folder, its tile hosts answered
// by a loopback server.
class JobTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("blankimg")));
        WriteFileAtomically(Folder() + "blankimg/blank.jpg", Blank);
        WriteServerParams("a,b,c,d,e,f,g,20\r\n");
        WriteConfig("[IniParas]\r\nSleepSeconds=0\r\n");
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("save")));
        TIdHTTP::SetTestHostRedirect(Server.Port());
        OpenWindow();
    }

    // A fresh main window, as at the program's start: its show step reads the
    // server-parameter file again.
    void OpenWindow()
    {
        Form = std::make_unique<TForm1>(nullptr);
        ServerParamsLoaded = true;
        Form->EndProcessHandler = [this] { ++EndProcessCalls; };
        Form->show();
    }

    void TearDown() override
    {
        // A test may leave its job running, for instance after a failed assertion. The job is
        // stopped and awaited before the window goes away.
        if (Caption() == "Stop") {
            Form->BitBtn1Click();
            WaitForFinished();
        }
        Form.reset();
        // The redirect is static and would carry over into the next test.
        TIdHTTP::SetTestHostRedirect(0);
        ProgramFolderTest::TearDown();
    }

    std::string SaveFolder() const { return Folder() + "save/"; }

    void Enter(const TJobInputs& inputs)
    {
        // The edit numbers do not follow the field order: Edit3 is the right edge and Edit2 the
        // top. Edit6 is reset to the save folder as well, so a test with another folder must set
        // it after this call.
        Set("Edit1", inputs.Left);
        Set("Edit3", inputs.Right);
        Set("Edit2", inputs.Top);
        Set("Edit4", inputs.Bottom);
        Set("Edit5", inputs.Zoom);
        Set("Edit10", inputs.Threads);
        Set("Edit6", SaveFolder());
        Set("Edit11", inputs.Project);
    }

    void Set(const char* edit, const std::string& text)
    {
        Control<QLineEdit>(*Form, edit)->setText(QString::fromStdString(text));
    }

    std::string Caption() const { return Control<QPushButton>(*Form, "BitBtn1")->text().toStdString(); }

    bool Finished() const
    {
        // Searches the whole record, so a closing box from an earlier run counts too; clear Boxes
        // before waiting for another job.
        return std::any_of(Boxes.begin(), Boxes.end(),
                           [](const TMessageBoxRecord& box) { return box.Text == "Download finished!"; });
    }

    void WaitFor(const std::function<bool()>& done)
    {
        QElapsedTimer clock;
        clock.start();
        // Handling events here lets the window's timer and queued calls run on this thread; a
        // plain sleep would stall the job. After a timeout the assertion leaves only this
        // function, and the calling test goes on.
        while (!done() && clock.elapsed() < JobTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        ASSERT_TRUE(done()) << "timed out";
    }

    void WaitForFinished()
    {
        WaitFor([this] { return Finished(); });
    }

    void RunJob(const TJobInputs& inputs)
    {
        Boxes.clear();
        Enter(inputs);
        Form->BitBtn1Click();
        // No events are handled between the click and this check, so even a very short job still
        // shows "Stop". A refused start fails here instead of running into the timeout.
        ASSERT_EQ(Caption(), "Stop");
        WaitForFinished();
        EXPECT_EQ(Caption(), "Download");
    }

    std::vector<std::string> LogLines() const { return LogEntries(*Form); }

    std::vector<std::string> TileRequests() const
    {
        std::vector<std::string> paths;
        // Covers the whole test, so the requests of several runs follow one another in the order
        // the server recorded them.
        for (const test_support::HttpRequest& request : Server.Requests())
            paths.push_back(request.Path);
        return paths;
    }

    const std::string Blank = "blank tile";
    test_support::TileServer Server;
    // Declared after Server and therefore destroyed before it, so the window does not outlive the
    // server that answers it.
    std::unique_ptr<TForm1> Form;
    int EndProcessCalls = 0;
};

// One expected line of a file or of the log window: its exact text, or a
// pattern for a line that holds the clock.
struct TExpectedLine {
    TExpectedLine(std::string text) : Text(std::move(text)) {}
    // Needed beside the string constructor: a literal in a braced list would otherwise take two
    // user-defined conversions, which C++ does not do implicitly.
    TExpectedLine(const char* text) : Text(text) {}
    static TExpectedLine Matching(std::string pattern)
    {
        TExpectedLine line(std::move(pattern));
        line.IsPattern = true;
        return line;
    }
    bool Matches(const std::string& actual) const
    {
        // regex_match has to cover the whole line, so a pattern for just a part of it does not
        // match.
        return IsPattern ? std::regex_match(actual, std::regex(Text)) : actual == Text;
    }

    std::string Text;
    bool IsPattern = false;
};

// A "Now time is:" line: the date and time follow the colon without a blank.
inline TExpectedLine ClockLine()
{
    // "Now time is:12" matches, while "Now time is: 12" fails at the blank and a line without
    // digits fails as well.
    return TExpectedLine::Matching("Now time is:[^ ].*[0-9].*");
}

// Compares all lines at once and names every line that differs.
inline ::testing::AssertionResult LinesMatch(const std::vector<std::string>& actual,
                                             const std::vector<TExpectedLine>& expected)
{
    std::ostringstream differences;
    // Running to the longer length reports missing and surplus lines as "nothing" on one side.
    // Line numbers in the message start at 1, unlike the vector indexes.
    const size_t count = std::max(actual.size(), expected.size());
    for (size_t i = 0; i < count; ++i) {
        const bool have = i < actual.size(), want = i < expected.size();
        if (have && want && expected[i].Matches(actual[i]))
            continue;
        differences << "\n  line " << i + 1 << ": got "
                    << (have ? "\"" + actual[i] + "\"" : std::string("nothing")) << ", expected "
                    << (want ? (expected[i].IsPattern ? "a match of /" + expected[i].Text + "/"
                                                      : "\"" + expected[i].Text + "\"")
                             : std::string("nothing"));
    }
    if (differences.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.size() << " lines, " << expected.size() << " expected:"
                                         << differences.str();
}
