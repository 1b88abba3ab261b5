#pragma once

#include "SysUtils.h"

#include <QStringList>
#include <functional>

class QWidget;

// The shell's "open": a URL or document goes to its associated program, an
// executable ".exe" file is started detached without arguments. The result is
// ignored, as a failure of the shell leaves the program silent.
void ShellOpen(const AnsiString& target);
// Programs are told from documents by their ".exe" extension, as the shell
// does, so a document on a file system that marks every file executable is
// still opened, never run.
bool ShellStartsAsProgram(const AnsiString& target);

// The folder browser: folders only, starting at the home folder, with the
// prompt as caption. The chosen folder, or "" when cancelled.
AnsiString BrowseForFolder(QWidget* owner, const AnsiString& prompt);

// The open-file dialog. Filter is "description|pattern|description|pattern..."
// with patterns separated by ";"; FilterIndex counts its entries from 1.
// Execute runs it modally; on a choice FileName holds the full path and the
// result is true. FileName is also the starting name of the next run. An
// InitialDir that does not exist opens its nearest existing parent folder.
class TOpenDialog {
public:
    bool Execute(QWidget* owner);

    AnsiString Title;
    AnsiString Filter;
    int FilterIndex = 1;
    AnsiString InitialDir;
    AnsiString FileName;
};

// The same filter as Qt's name filters ("description (patterns)").
QStringList QtNameFilters(const AnsiString& filter);

// Replacements for tests, so that nothing opens and no modal window blocks.
// An empty function restores the real one.
using ShellOpenHandler = std::function<void(const AnsiString& target)>;
using BrowseForFolderHandler =
    std::function<AnsiString(QWidget* owner, const AnsiString& prompt)>;
// Returns the chosen path, or "" for a cancel.
using OpenDialogHandler = std::function<AnsiString(QWidget* owner, const TOpenDialog& dialog)>;

void SetShellOpenHandler(ShellOpenHandler handler);
void SetBrowseForFolderHandler(BrowseForFolderHandler handler);
void SetOpenDialogHandler(OpenDialogHandler handler);
