#pragma once

#include "SysUtils.h"

// Sections and keys of a project file (INI) that name the job it stores.
inline constexpr const char* AreaSection = "AREA";
inline constexpr const char* ZoomSection = "Zoom";
inline constexpr const char* ThreadsSection = "THREADS";
inline constexpr const char* LeftLongitudeKey = "LeftLongitude";
inline constexpr const char* RightLongitudeKey = "RightLongitude";
inline constexpr const char* TopLatitudeKey = "TopLatitude";
inline constexpr const char* BottomLatitudeKey = "BottomLatitude";
inline constexpr const char* ZoomKey = "Zoom";
inline constexpr const char* ThreadCountKey = "ThreadCount";

// A stored job in the form the main window's inputs show it: the coordinate
// texts as stored, the zoom and thread count as decimal text.
struct TProjectInputs {
    AnsiString LeftLongitude;
    AnsiString RightLongitude;
    AnsiString TopLatitude;
    AnsiString BottomLatitude;
    AnsiString Zoom;
    AnsiString ThreadCount;
};

// A missing file or key gives an empty coordinate text, and a zoom or thread
// count that is missing or no integer gives its default; only a file too
// large to be a project file raises (TIniFile).
TProjectInputs ReadProjectInputs(const AnsiString& projectPath, int defaultZoom,
                                 int defaultThreadCount);

// The file whose lock marks the project's job as running in a process: a
// hidden file beside the project file, which itself is replaced at every save.
AnsiString ProjectLockPath(const AnsiString& projectPath);
