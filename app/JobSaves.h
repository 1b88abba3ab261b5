#pragma once

#include "IniFiles.h"
#include "LogLines.h"
#include "SysUtils.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The file work of a job's saves, which runs off the GUI thread. What a save
// writes is taken in the GUI thread at the moment of the save; each file's
// failure comes back as its message, for the GUI thread to report.

using TProgressKeys = std::vector<TIniFile::TKeyValue>;
// The message of the Exception a save raised; none when it succeeded.
using TSaveFailure = std::optional<AnsiString>;
// Writes a folder's file system to the disk; false when that failed.
using TFlush = std::function<bool(const std::string&)>;

// All keys go in one save, so a column is never stored without its row;
// nothing is written when there are none.
void WriteProgressKeys(const AnsiString& projectPath, const TProgressKeys& keys);
TSaveFailure SaveFailure(const std::function<void()>& save);

// Tiles, the list file and the log are saved without a flush of their own:
// the flush writes them to the disk before the progress that names them.
// Every tile the progress names was saved before it was read, so it is on
// the disk once the flush is done.
struct TPeriodicSave {
    AnsiString Folder;
    AnsiString ProjectPath;
    AnsiString LogPath;
    TProgressKeys Progress;
    TLogLines::TSnapshot Log;
    TSaveFailure ProgressFailure;
    TSaveFailure LogFailure;

    // The flush, the progress, then the log.
    void Run(const TFlush& flush);
};

// The completion's saves: the log, the flush, then each worker's progress
// in a save of its own.
struct TCompletionSave {
    AnsiString Folder;
    AnsiString ProjectPath;
    AnsiString LogPath;
    TLogLines::TSnapshot Log;
    std::vector<TProgressKeys> WorkerProgress;
    TSaveFailure LogFailure;
    std::vector<TSaveFailure> ProgressFailures;

    void Run(const TFlush& flush);
};
