#include "LogLines.h"

#include "Classes.h"
#include "FileIO.h"

#include <algorithm>

namespace {

constexpr std::string_view LineEnd = "\r\n";
// Large enough that chunks are few, small enough that the last one's unused
// tail does not matter.
constexpr size_t ChunkBytes = 4 << 20;

} // namespace

void TLogLines::Append(std::string_view entry) {
    char* place = Reserve(entry.size());
    entry.copy(place, entry.size());
    Refs.push_back({static_cast<uint32_t>(Chunks.size() - 1), static_cast<uint32_t>(ChunkUsed),
                    static_cast<uint32_t>(entry.size())});
    ChunkUsed += entry.size();
    StoredBytes += entry.size();
}

// Room for an entry in the current chunk, or in a new one; an entry longer
// than a chunk gets a chunk of its own size.
char* TLogLines::Reserve(size_t bytes) {
    if (Chunks.empty() || ChunkCapacity - ChunkUsed < bytes) {
        ChunkCapacity = std::max(ChunkBytes, bytes);
        Chunks.push_back(std::make_unique<char[]>(ChunkCapacity));
        ChunkUsed = 0;
    }
    return Chunks.back().get() + ChunkUsed;
}

void TLogLines::Clear() {
    Chunks.clear();
    Refs.clear();
    ChunkUsed = 0;
    ChunkCapacity = 0;
    StoredBytes = 0;
}

std::string_view TLogLines::Entry(size_t index) const {
    const TEntryRef& ref = Refs[index];
    return {Chunks[ref.Chunk].get() + ref.Offset, ref.Length};
}

void TLogLines::SaveToFile(const std::string& path) const {
    TAtomicFileWriter writer(path, TDurability::Deferred);
    for (size_t i = 0; i < Refs.size(); ++i) {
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
