#include "LogLines.h"

#include "Classes.h"
#include "FileIO.h"

#include <algorithm>

namespace {

constexpr std::string_view LineEnd = "\r\n";
// Large enough that chunks are few, small enough that the last one's unused
// tail does not matter.
constexpr size_t ChunkBytes = 4 << 20;
// References per block: a block is as large as a chunk's tenth or so.
constexpr size_t BlockRefs = 1 << 15;

} // namespace

std::string_view TLogLines::TSnapshot::Entry(size_t index) const {
    const TEntryRef& ref = RefBlocks[index / BlockRefs][index % BlockRefs];
    return {Chunks[ref.Chunk].get() + ref.Offset, ref.Length};
}

void TLogLines::TSnapshot::SaveToFile(const std::string& path) const {
    TAtomicFileWriter writer(path, TDurability::Deferred);
    for (size_t i = 0; i < EntryCount; ++i) {
        writer.Write(Entry(i));
        writer.Write(LineEnd);
    }
    writer.Commit();
}

void TLogLines::Append(std::string_view entry) {
    char* place = Reserve(entry.size());
    entry.copy(place, entry.size());
    NewRef() = {static_cast<uint32_t>(Stored.Chunks.size() - 1), static_cast<uint32_t>(ChunkUsed),
                static_cast<uint32_t>(entry.size())};
    ++Stored.EntryCount;
    ChunkUsed += entry.size();
    StoredBytes += entry.size();
}

// Room for an entry in the current chunk, or in a new one; an entry longer
// than a chunk gets a chunk of its own size.
char* TLogLines::Reserve(size_t bytes) {
    if (Stored.Chunks.empty() || ChunkCapacity - ChunkUsed < bytes) {
        ChunkCapacity = std::max(ChunkBytes, bytes);
        Stored.Chunks.push_back(std::make_shared_for_overwrite<char[]>(ChunkCapacity));
        ChunkUsed = 0;
    }
    return Stored.Chunks.back().get() + ChunkUsed;
}

// The place of the next entry's reference, in a new block when the last is full.
TLogLines::TEntryRef& TLogLines::NewRef() {
    const size_t index = Stored.EntryCount;
    if (index % BlockRefs == 0) {
        Stored.RefBlocks.push_back(std::make_shared_for_overwrite<TEntryRef[]>(BlockRefs));
    }
    return Stored.RefBlocks.back()[index % BlockRefs];
}

void TLogLines::Clear() {
    Stored = {};
    ChunkUsed = 0;
    ChunkCapacity = 0;
    StoredBytes = 0;
}

void TLogLines::LoadFromFile(const std::string& path) {
    TStringList lines;
    lines.LoadFromFile(path);
    Clear();
    for (const AnsiString& line : lines.Strings) {
        Append(line);
    }
}
