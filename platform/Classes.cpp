/*
 * Turns text into lines and back, leaving file access to the whole-file read and the atomic write.
 * Line breaks are not kept as read: text loaded with LF alone is saved with CR LF.
 */
#include "Classes.h"

#include "FileIO.h"

namespace {

const std::string LineBreak = "\r\n";

// Splits at CR LF, LF or CR; a final line break ends the last line rather
// than starting an empty one.
std::vector<AnsiString> SplitLines(const std::string& text)
{
    std::vector<AnsiString> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF counts as one break: "a\r\n\nb" gives "a", "" and "b", the second LF ending an
        // empty line.
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        start = end + (crlf ? 2 : 1);
    }
    return lines;
}

} // namespace

void TStringList::LoadFromFile(const AnsiString& path, size_t maxBytes)
{
    // The read raises before SetText() runs, so a failed load keeps the old lines.
    SetText(ReadWholeFile(path, maxBytes));
}

void TStringList::SaveToFile(const AnsiString& path) const
{
    WriteFileAtomically(path, Text());
}

AnsiString TStringList::Text() const
{
    AnsiString text;
    for (const AnsiString& line : Strings)
        text += line + LineBreak;
    return text;
}

void TStringList::SetText(const AnsiString& text)
{
    Strings = SplitLines(text);
}

void TMemoryStream::SaveToFile(const AnsiString& path) const
{
    WriteFileAtomically(path, Bytes);
}
