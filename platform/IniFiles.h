#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <optional>
#include <utility>
#include <vector>

// An INI file with the semantics of the Windows profile-string functions:
// section and key names match without regard to case; a value is read without
// its surrounding blanks; a missing file, section or key gives the default;
// an integer read gives the default for a value that is not an integer.
// A write re-reads the file, changes only its own key's line (adding key,
// section or file where missing), keeps every other line byte for byte, and
// saves with CR LF through the atomic replace; "Unable to write to %s: " and
// the reason when it cannot. An object serves one use: its first read loads
// the file and its later reads use those lines; every write reads the file
// anew. A file larger than MaxSettingsFileBytes is refused, by reads too,
// before it is read whole.
class TIniFile {
public:
    explicit TIniFile(AnsiString fileName) : FileName(std::move(fileName)) {}

    AnsiString ReadString(const AnsiString& section, const AnsiString& key,
                          const AnsiString& defaultValue) const;
    int ReadInteger(const AnsiString& section, const AnsiString& key, int defaultValue) const;
    bool ReadBool(const AnsiString& section, const AnsiString& key, bool defaultValue) const;

    using TKeyValue = std::pair<AnsiString, AnsiString>;

    void WriteString(const AnsiString& section, const AnsiString& key, const AnsiString& value);
    // Several keys of one section in one save: they change together or not at all.
    void WriteStrings(const AnsiString& section, const std::vector<TKeyValue>& values);
    void WriteInteger(const AnsiString& section, const AnsiString& key, int value);
    void WriteBool(const AnsiString& section, const AnsiString& key, bool value);

    const AnsiString FileName;

private:
    const TStringList& Lines() const;

    mutable std::optional<TStringList> LoadedLines;
};
