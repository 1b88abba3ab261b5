#include "LogLines.h"

#include "Classes.h"
#include "FileIO.h"

namespace {

constexpr std::string_view LineEnd = "\r\n";

} // namespace

void TLogLines::Append(std::string_view entry) {
    Bytes.append(entry);
    Ends.push_back(Bytes.size());
}

void TLogLines::Clear() {
    Bytes.clear();
    Ends.clear();
    Bytes.shrink_to_fit();
    Ends.shrink_to_fit();
}

std::string_view TLogLines::Entry(size_t index) const {
    const size_t begin = index == 0 ? 0 : Ends[index - 1];
    return std::string_view(Bytes).substr(begin, Ends[index] - begin);
}

void TLogLines::SaveToFile(const std::string& path) const {
    TAtomicFileWriter writer(path, TDurability::Deferred);
    for (size_t i = 0; i < Ends.size(); ++i) {
        writer.Write(Entry(i));
        writer.Write(LineEnd);
    }
    writer.Commit();
}

void TLogLines::LoadFromFile(const std::string& path) {
    TStringList lines;
    lines.LoadFromFile(path);
    Clear();
    for (const AnsiString& line : lines.Strings) {
        Append(line);
    }
}
