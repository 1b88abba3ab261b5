#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The entries of a log, kept in fixed-size chunks with a small reference per
// entry: an append costs the same whatever the log's length (nothing already
// stored is ever moved), and a million entries take little more than their
// own bytes. An entry may hold line feeds; it stays one entry. GUI-thread only.
class TLogLines {
public:
    void Append(std::string_view entry);
    void Clear();
    size_t Count() const { return Refs.size(); }
    std::string_view Entry(size_t index) const;
    // Bytes of all entries, without line ends.
    size_t TextBytes() const { return StoredBytes; }

    // Every entry followed by CR LF, written through the atomic replace.
    void SaveToFile(const std::string& path) const;
    // Replaces the entries by the file's lines (split at CR LF, LF or CR);
    // raises "Cannot open file %s".
    void LoadFromFile(const std::string& path);

private:
    struct TEntryRef {
        uint32_t Chunk;
        uint32_t Offset;
        uint32_t Length;
    };

    char* Reserve(size_t bytes);

    std::vector<std::unique_ptr<char[]>> Chunks;
    size_t ChunkUsed = 0;
    size_t ChunkCapacity = 0;
    std::deque<TEntryRef> Refs;
    size_t StoredBytes = 0;
};
