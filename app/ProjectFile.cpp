/*
 * Reads a stored job back as texts to compare with the window's inputs, and derives the lock
 * file's path.
 */
#include "ProjectFile.h"

#include "IniFiles.h"

TProjectInputs ReadProjectInputs(const AnsiString& projectPath, int defaultZoom,
                                 int defaultThreadCount)
{
    const TIniFile ini(projectPath);
    TProjectInputs inputs;
    inputs.LeftLongitude = ini.ReadString(AreaSection, LeftLongitudeKey, "");
    inputs.RightLongitude = ini.ReadString(AreaSection, RightLongitudeKey, "");
    inputs.TopLatitude = ini.ReadString(AreaSection, TopLatitudeKey, "");
    inputs.BottomLatitude = ini.ReadString(AreaSection, BottomLatitudeKey, "");
    // Rendered afresh from the integer, unlike the coordinates, which keep their stored spelling.
    inputs.Zoom = IntToStr(ini.ReadInteger(ZoomSection, ZoomKey, defaultZoom));
    inputs.ThreadCount = IntToStr(ini.ReadInteger(ThreadsSection, ThreadCountKey, defaultThreadCount));
    return inputs;
}

AnsiString ProjectLockPath(const AnsiString& projectPath)
{
    // For example, "/maps/a.tsln" gives "/maps/.a.tsln.lock".
    return ExtractFilePath(projectPath) + "." + ExtractFileName(projectPath) + ".lock";
}
