#include "IniFiles.h"

#include "Classes.h"
#include "Exception.h"
#include "FileIO.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

constexpr std::string_view Blanks = " \t";
constexpr char CommentMark = ';';

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names match without regard to case (ASCII letters; other bytes as they are).
bool SameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// "[name]" after optional blanks; anything after the "]" is ignored.
std::optional<std::string_view> SectionName(std::string_view line)
{
    const std::string_view text = Trim(line);
    const size_t close = text.find(']');
    if (text.empty() || text.front() != '[' || close == std::string_view::npos)
        return std::nullopt;
    return Trim(text.substr(1, close - 1));
}

// "key=value": the key is the text before the first "=", trimmed. Comments
// and lines without "=" are no key lines.
std::optional<std::string_view> KeyName(std::string_view line)
{
    const std::string_view text = Trim(line);
    const size_t equals = text.find('=');
    if (text.empty() || text.front() == CommentMark || equals == std::string_view::npos)
        return std::nullopt;
    return Trim(text.substr(0, equals));
}

std::string_view KeyValue(std::string_view line)
{
    return Trim(line.substr(line.find('=') + 1));
}

// Where a key stands in the file's lines: the first section of that name and
// the first key of that name in it.
struct KeyLocation {
    std::optional<size_t> SectionLine;
    std::optional<size_t> KeyLine;
    // The section's last key line, or its header when it has no key.
    size_t LastSectionLine = 0;
};

KeyLocation Locate(const std::vector<AnsiString>& lines, std::string_view section, std::string_view key)
{
    KeyLocation location;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionName(lines[i])) {
            if (location.SectionLine)
                break;
            if (SameName(*name, section)) {
                location.SectionLine = i;
                location.LastSectionLine = i;
            }
            continue;
        }
        if (!location.SectionLine)
            continue;
        if (const auto name = KeyName(lines[i])) {
            location.LastSectionLine = i;
            if (!location.KeyLine && SameName(*name, key))
                location.KeyLine = i;
        }
    }
    return location;
}

// The file's lines; a missing file has none. False, with errno set, when it
// exists but cannot be read; raises for a file too large to be a settings file.
bool ReadLines(const AnsiString& fileName, TStringList& lines)
{
    std::string bytes;
    if (TryReadWholeFile(fileName, bytes, MaxSettingsFileBytes)) {
        lines.SetText(bytes);
        return true;
    }
    const int error = errno;
    if (error == EFBIG)
        RaiseReadError(fileName, error, MaxSettingsFileBytes);
    if (EntryMissing(fileName))
        return true;
    errno = error;
    return false;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

void PutKeyLine(std::vector<AnsiString>& lines, const AnsiString& section, const AnsiString& key,
                AnsiString keyLine)
{
    const KeyLocation location = Locate(lines, section, key);
    if (location.KeyLine) {
        lines[*location.KeyLine] = std::move(keyLine);
    } else if (location.SectionLine) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(location.LastSectionLine + 1), std::move(keyLine));
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(std::move(keyLine));
    }
}

} // namespace

const TStringList& TIniFile::Lines() const
{
    if (!LoadedLines) {
        TStringList lines;
        if (!ReadLines(FileName, lines))
            lines.Clear();
        LoadedLines = std::move(lines);
    }
    return *LoadedLines;
}

AnsiString TIniFile::ReadString(const AnsiString& section, const AnsiString& key,
                                const AnsiString& defaultValue) const
{
    const TStringList& lines = Lines();
    const KeyLocation location = Locate(lines.Strings, section, key);
    return location.KeyLine ? AnsiString(KeyValue(lines[static_cast<int>(*location.KeyLine)])) : defaultValue;
}

// Decimal only: the "0x" and "$" hexadecimal forms read as no integer.
int TIniFile::ReadInteger(const AnsiString& section, const AnsiString& key, int defaultValue) const
{
    int value = 0;
    return TryStrToInt(ReadString(section, key, AnsiString()), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const AnsiString& section, const AnsiString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const AnsiString& section, const AnsiString& key, const AnsiString& value)
{
    WriteStrings(section, {{key, value}});
}

void TIniFile::WriteStrings(const AnsiString& section, const std::vector<TKeyValue>& values)
{
    const char* const operation = "Unable to write to";
    // A line break would split the key line and add lines of its own to the file.
    const bool lineBreak = std::any_of(values.begin(), values.end(), [](const TKeyValue& entry) {
        return HasLineBreak(entry.first) || HasLineBreak(entry.second);
    });
    if (HasLineBreak(section) || lineBreak)
        throw Exception(operation + (" " + FileName));
    TStringList lines;
    try {
        if (!ReadLines(FileName, lines))
            throw EFileError(operation, FileName, errno);
        for (const auto& [key, value] : values)
            PutKeyLine(lines.Strings, section, key, key + "=" + value);
        lines.SaveToFile(FileName);
    } catch (const EFileError& failure) {
        LoadedLines.reset();
        throw EFileError(operation, FileName, failure.Reason);
    }
    LoadedLines = std::move(lines);
}

void TIniFile::WriteInteger(const AnsiString& section, const AnsiString& key, int value)
{
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const AnsiString& section, const AnsiString& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}
