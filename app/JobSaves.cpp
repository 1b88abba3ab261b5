/*
 * Writes the files of a job's save from data the save objects already hold, and stores the message
 * of each raised Exception, so that a failed progress save does not keep the log or another
 * worker's progress from being written.
 */
#include "JobSaves.h"

#include "Exception.h"
#include "ProjectFile.h"

void WriteProgressKeys(const AnsiString& projectPath, const TProgressKeys& keys)
{
    if (!keys.empty())
        TIniFile(projectPath).WriteStrings(ThreadsSection, keys);
}

TSaveFailure SaveFailure(const std::function<void()>& save)
{
    try {
        save();
    } catch (const Exception& failure) {
        return failure.Message;
    }
    return std::nullopt;
}

void TPeriodicSave::Run(const TFlush& flush)
{
    flush(Folder);
    ProgressFailure = SaveFailure([this] { WriteProgressKeys(ProjectPath, Progress); });
    LogFailure = SaveFailure([this] { Log.SaveToFile(LogPath); });
}

void TCompletionSave::Run(const TFlush& flush)
{
    // Written ahead of the flush, unlike in the periodic save, so that the flush can cover it.
    LogFailure = SaveFailure([this] { Log.SaveToFile(LogPath); });
    flush(Folder);
    for (const TProgressKeys& keys : WorkerProgress)
        ProgressFailures.push_back(SaveFailure([&] { WriteProgressKeys(ProjectPath, keys); }));
}
