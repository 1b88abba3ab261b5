#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The entries of a log, kept in fixed-size chunks with four bytes more per
// entry: an append costs the same whatever the log's length (nothing already
// stored is ever moved or changed), and a million entries take little more
// than their own bytes. An entry may hold line feeds; it stays one entry.
// The owner is one thread (the GUI's); a snapshot may be read from another.
class TLogLines {
public:
    // The entries as they stood when it was taken. It shares the stored
    // bytes and line ends instead of copying them: the owner's later appends
    // only write past what it holds, and a Clear() leaves them alive for it,
    // so it can be read and saved in any thread meanwhile.
    class TSnapshot {
    public:
        size_t Count() const { return EntryCount; }
        std::string_view Entry(size_t index) const;
        // Every entry followed by CR LF, written through the atomic replace.
        void SaveToFile(const std::string& path) const;

    private:
        friend class TLogLines;
        uint32_t EndOf(size_t index) const;

        std::vector<std::shared_ptr<char[]>> Chunks;
        // The index of each chunk's first entry.
        std::vector<size_t> ChunkFirstEntry;
        // Each entry's end within its chunk; it begins where the entry
        // before it in the same chunk ends.
        std::vector<std::shared_ptr<uint32_t[]>> EndBlocks;
        size_t EntryCount = 0;
    };

    void Append(std::string_view entry);
    void Clear();
    size_t Count() const { return Stored.Count(); }
    std::string_view Entry(size_t index) const { return Stored.Entry(index); }
    // Bytes of all entries, without line ends.
    size_t TextBytes() const { return StoredBytes; }
    // Costs a few pointer copies per 4 MB of log, whatever its length.
    TSnapshot Snapshot() const { return Stored; }

    void SaveToFile(const std::string& path) const { Stored.SaveToFile(path); }
    // Replaces the entries by the file's lines (split at CR LF, LF or CR);
    // raises "Cannot open file %s".
    void LoadFromFile(const std::string& path);

private:
    char* Reserve(size_t bytes);
    uint32_t& NewEnd();

    TSnapshot Stored;
    size_t ChunkUsed = 0;
    size_t ChunkCapacity = 0;
    size_t StoredBytes = 0;
};
