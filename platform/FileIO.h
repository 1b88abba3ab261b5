#pragma once

#include <functional>
#include <string>
#include <string_view>

// Whether a save is flushed to the disk before it takes its name. A deferred
// save is as atomic against a crash of the program, and reaches the disk
// with the next FlushFileSystemOf() of its folder: meant for many small
// files (tiles) whose progress record flushes them first.
enum class TDurability { Flushed, Deferred };

// Every save of the program goes through here: the bytes are written to a
// temporary file in the target's folder that takes the target's name only
// when complete (replacing an existing target), so no file ever stands
// half-written under its name. Raises Exception
// "Cannot create file %s" when the file cannot be written.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         TDurability durability = TDurability::Flushed);

// Writes every deferred save of the file system that holds the path to the
// disk; false when that failed.
bool FlushFileSystemOf(const std::string& path);

// A file written in pieces that appears under its name only when complete:
// the bytes go to a temporary file in the target's folder (unnamed where the
// file system allows, else hidden), flushed to the disk before it takes the
// name, so after a crash the target holds the old bytes or the new ones. A writer destroyed without a commit removes its temporary
// file and leaves the target as it was. Failures raise Exception
// "Cannot create file <target>".
class TAtomicFileWriter {
public:
    explicit TAtomicFileWriter(std::string target, TDurability durability = TDurability::Flushed);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    void Write(std::string_view bytes);
    // Gives the file the target's name, replacing the target.
    void Commit();
    // Moves the file into place unless the target exists; false when it
    // exists or the move failed (the temporary file is then removed).
    bool CommitNoReplace();

private:
    void OpenNamedTemp();
    void NameUnnamedTemp();
    void TakeTempName(const std::function<bool(const std::string&)>& take);
    bool Unnamed() const;
    void Flush();
    void WriteOut();
    bool Close();
    [[noreturn]] void Fail();

    std::string Target;
    TDurability Durability;
    // Empty while the file is unnamed (O_TMPFILE): a new target then takes
    // its name with a single link.
    std::string TempPath;
    std::string Buffer;
    size_t Size = 0;
    int Fd = -1;
};

// True only when the path names no entry of any kind; false when it names
// one or cannot be looked up.
bool EntryMissing(const std::string& path);

// Reads a whole file; raises Exception "Cannot open file %s" when it cannot be opened.
std::string ReadWholeFile(const std::string& path);
// As ReadWholeFile, but returns false instead of raising.
bool TryReadWholeFile(const std::string& path, std::string& bytes);

// Copies source to target unless target exists (never replaces it); false on any failure.
bool CopyFileNoReplace(const std::string& source, const std::string& target,
                       TDurability durability = TDurability::Flushed);
