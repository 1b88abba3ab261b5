/*
 * Provides the common fixture for dialog tests. SetUp creates a main window and routes message
 * boxes, shell opens and folder choices into vectors, which the tests read after driving a dialog;
 * TearDown undoes this. The static helpers reach edits by object name.
 */
#pragma once

#include "Dialogs.h"
#include "Shell.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A main window as Form1 and recorders in place of message boxes and the
// shell's dialogs, for the length of one test.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainWindow = std::make_unique<TForm1>(nullptr);
        Form1 = MainWindow.get();
        SetMessageBoxRecorder([this](const TMessageBoxRecord& box) { Boxes.push_back(box); });
        SetShellOpenHandler([this](const AnsiString& target) { ShellTargets.push_back(target); });
        // BrowseAnswer is read at each call, so a test can change it between clicks.
        SetBrowseForFolderHandler([this](QWidget*, const AnsiString& prompt) {
            BrowsePrompts.push_back(prompt);
            return BrowseAnswer;
        });
    }

    void TearDown() override {
        // The handlers capture this and must be gone before the fixture is; they would otherwise
        // write to destroyed vectors.
        SetMessageBoxRecorder({});
        SetShellOpenHandler({});
        SetBrowseForFolderHandler({});
        Form1 = nullptr;
        MainWindow.reset();
    }

    static QLineEdit* Edit(QWidget& form, const char* name) {
        auto* edit = form.findChild<QLineEdit*>(QString::fromUtf8(name));
        // ASSERT_NE cannot be used in a function that returns a value, so a missing edit is
        // reported and null is returned.
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }

    static void SetText(QWidget& form, const char* name, const AnsiString& text) {
        Edit(form, name)->setText(QString::fromStdString(text));
    }

    static AnsiString TextOf(QWidget& form, const char* name) {
        return Edit(form, name)->text().toStdString();
    }

    std::vector<AnsiString> MessageTexts() const {
        std::vector<AnsiString> texts;
        for (const TMessageBoxRecord& box : Boxes)
            texts.push_back(box.Text);
        return texts;
    }

    std::unique_ptr<TForm1> MainWindow;
    std::vector<TMessageBoxRecord> Boxes;
    std::vector<AnsiString> ShellTargets;
    std::vector<AnsiString> BrowsePrompts;
    AnsiString BrowseAnswer;
};
