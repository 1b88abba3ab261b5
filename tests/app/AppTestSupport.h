/*
 * Gives the application tests a private program folder, recorded message boxes and a lookup of
 * widgets by object name. Set-up points the program at the temporary folder before a test writes
 * its files or builds forms, and tear-down undoes both global settings. The text helpers read
 * widgets through one typed lookup, so tests compare plain strings.
 */
#pragma once

#include "Dialogs.h"
#include "LogView.h"
#include "FileIO.h"
#include "Unit1.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A temporary program folder with an ini/ folder, set as the application
// folder, and a recorder in place of the message boxes.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("ini")));
        SetApplicationFolder(Folder());
        SetMessageBoxRecorder([this](const TMessageBoxRecord& box) { Boxes.push_back(box); });
    }

    void TearDown() override
    {
        // The recorder captures this fixture, so it must be gone before Boxes is destroyed.
        SetMessageBoxRecorder({});
        SetApplicationFolder({});
    }

    // Ends in a slash because the paths below are joined by plain concatenation.
    std::string Folder() const { return Dir.path().toStdString() + "/"; }
    std::string ServerParamPath() const { return Folder() + "ini/s.txt"; }
    std::string ConfigPath() const { return Folder() + "ini/config.ini"; }
    void WriteServerParams(const std::string& bytes) const { WriteFileAtomically(ServerParamPath(), bytes); }
    void WriteConfig(const std::string& bytes) const { WriteFileAtomically(ConfigPath(), bytes); }

    QTemporaryDir Dir;
    std::vector<TMessageBoxRecord> Boxes;
};

template <class TWidget>
TWidget* Control(const QWidget& form, const char* name)
{
    auto* widget = form.findChild<TWidget*>(QString::fromUtf8(name));
    // A widget of another type under that name also counts as missing and is reported by name.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

inline std::string EditText(const QWidget& form, const char* name)
{
    return Control<QLineEdit>(form, name)->text().toStdString();
}

inline std::string LabelText(const QWidget& form, const char* name)
{
    return Control<QLabel>(form, name)->text().toStdString();
}

inline std::string HomeFolder(const char* name)
{
    return QDir::homePath().toStdString() + "/" + name;
}

// The entries of the main window's log window, in order.
inline std::vector<std::string> LogEntries(const QWidget& form)
{
    const TLogLines& lines = Control<TLogView>(form, "Memo1")->Entries();
    // Holds copies, so the list stays valid when the log changes or its form is destroyed.
    std::vector<std::string> result;
    for (size_t i = 0; i < lines.Count(); ++i)
        result.emplace_back(lines.Entry(i));
    return result;
}
