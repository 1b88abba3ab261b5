#include "LogLines.h"

#include "Classes.h"
#include "FileIO.h"

#include <algorithm>

namespace {

constexpr std::string_view LineEnd = "\r\n";
// Large enough that chunks are few, small enough that the last one's unused
// tail does not matter.
constexpr size_t ChunkBytes = 4 << 20;
// Entry ends per block: a block is as large as a chunk's sixteenth.
constexpr size_t BlockEnds = 1 << 16;

} // namespace

uint32_t TLogLines::TSnapshot::EndOf(size_t index) const {
    return EndBlocks[index / BlockEnds][index % BlockEnds];
}

std::string_view TLogLines::TSnapshot::Entry(size_t index) const {
    const auto next = std::upper_bound(ChunkFirstEntry.begin(), ChunkFirstEntry.end(), index);
    const auto chunk = static_cast<size_t>(next - ChunkFirstEntry.begin()) - 1;
    const uint32_t begin = index == ChunkFirstEntry[chunk] ? 0 : EndOf(index - 1);
    return {Chunks[chunk].get() + begin, EndOf(index) - begin};
}

// Chunk by chunk, each entry beginning where the one before it ended.
void TLogLines::TSnapshot::SaveToFile(const std::string& path) const {
    TAtomicFileWriter writer(path, TDurability::Deferred);
    for (size_t chunk = 0; chunk < ChunkFirstEntry.size(); ++chunk) {
        const char* bytes = Chunks[chunk].get();
        const size_t last = chunk + 1 < ChunkFirstEntry.size() ? ChunkFirstEntry[chunk + 1] : EntryCount;
        uint32_t begin = 0;
        for (size_t i = ChunkFirstEntry[chunk]; i < last; ++i) {
            const uint32_t end = EndOf(i);
            writer.Write({bytes + begin, end - begin});
            writer.Write(LineEnd);
            begin = end;
        }
    }
    writer.Commit();
}

void TLogLines::Append(std::string_view entry) {
    char* place = Reserve(entry.size());
    entry.copy(place, entry.size());
    ChunkUsed += entry.size();
    NewEnd() = static_cast<uint32_t>(ChunkUsed);
    ++Stored.EntryCount;
    StoredBytes += entry.size();
}

// Room for an entry in the current chunk, or in a new one; an entry longer
// than a chunk gets a chunk of its own size.
char* TLogLines::Reserve(size_t bytes) {
    if (Stored.Chunks.empty() || ChunkCapacity - ChunkUsed < bytes) {
        ChunkCapacity = std::max(ChunkBytes, bytes);
        Stored.Chunks.push_back(std::make_shared_for_overwrite<char[]>(ChunkCapacity));
        Stored.ChunkFirstEntry.push_back(Stored.EntryCount);
        ChunkUsed = 0;
    }
    return Stored.Chunks.back().get() + ChunkUsed;
}

// The place of the next entry's end, in a new block when the last is full.
uint32_t& TLogLines::NewEnd() {
    const size_t index = Stored.EntryCount;
    if (index % BlockEnds == 0) {
        Stored.EndBlocks.push_back(std::make_shared_for_overwrite<uint32_t[]>(BlockEnds));
    }
    return Stored.EndBlocks.back()[index % BlockEnds];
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
