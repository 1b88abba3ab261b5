#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The entries of a log, kept in one growing buffer with an offset per entry,
// so an append costs the same whatever the log's length and a million entries
// take little more than their own bytes. An entry may hold line feeds; it
// stays one entry. GUI-thread only.
class TLogLines {
public:
    void Append(std::string_view entry);
    void Clear();
    size_t Count() const { return Ends.size(); }
    std::string_view Entry(size_t index) const;
    // Bytes of all entries, without line ends.
    size_t TextBytes() const { return Bytes.size(); }

    // Every entry followed by CR LF, written through the atomic replace.
    void SaveToFile(const std::string& path) const;
    // Replaces the entries by the file's lines (split at CR LF, LF or CR);
    // raises "Cannot open file %s".
    void LoadFromFile(const std::string& path);

private:
    std::string Bytes;
    std::vector<uint64_t> Ends;
};
