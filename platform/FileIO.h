#pragma once

#include "Exception.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// A file operation that failed. The message is the operation's text, the
// path, a colon and the system's reason: "Cannot create file x: No space
// left on device".
class EFileError : public Exception {
public:
    EFileError(const std::string& operation, const std::string& path, int error);
    EFileError(const std::string& operation, const std::string& path, std::string reason);

    // The system's text for the failure.
    std::string Reason;
};

// The system's text for an errno value.
std::string SystemErrorText(int error);

// Settings, server-parameter and project files are a few hundred bytes; one
// beyond this is no such file and is refused before it is read whole.
inline constexpr size_t MaxSettingsFileBytes = size_t{4} << 20;
inline constexpr size_t NoSizeBound = std::numeric_limits<size_t>::max();

// Whether a save is flushed to the disk before it takes its name. A deferred
// save is as atomic against a crash of the program, and reaches the disk
// with the next FlushFileSystemOf() of its folder: meant for many small
// files (tiles) whose progress record flushes them first.
enum class TDurability { Flushed, Deferred };

// Every save of the program goes through here: the bytes are written to a
// temporary file in the target's folder that takes the target's name only
// when complete (replacing an existing target), so no file ever stands
// half-written under its name. Raises EFileError "Cannot create file %s"
// when the file cannot be written. An existing target that the user may not
// write is never replaced (its mode bits decide, see TAtomicFileWriter); a
// replaced target keeps its permission bits.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         TDurability durability = TDurability::Flushed);

// The bytes that the user may still write to the file system holding the
// path (statvfs's blocks available to unprivileged users); empty when the
// system cannot tell.
std::optional<unsigned long long> FreeDiskBytes(const std::string& path);

// Writes every deferred save of the file system that holds the path to the
// disk; false when that failed.
bool FlushFileSystemOf(const std::string& path);

// A file written in pieces that appears under its name only when complete:
// the bytes go to a temporary file in the target's folder (unnamed where the
// file system allows, else hidden), flushed to the disk before it takes the
// name, so after a crash the target holds the old bytes or the new ones. A
// writer destroyed without a commit removes its temporary file and leaves the
// target as it was. Failures raise EFileError "Cannot create file <target>".
// An existing target whose mode bits give the user no write permission (the
// bits of the class that applies: owner, group or others, as the system
// decides for a user without privileges) is not replaced: so a file made
// read-only is kept also for root, whom the system lets write any file.
class TAtomicFileWriter {
public:
    explicit TAtomicFileWriter(std::string target, TDurability durability = TDurability::Flushed);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    void Write(std::string_view bytes);
    // Gives the file the target's name, replacing the target.
    void Commit();
    // Moves the file into place unless the target exists: false when it
    // exists, a raise for any other failure (the temporary file is then
    // removed either way).
    bool CommitNoReplace();

private:
    void OpenNamedTemp();
    void NameUnnamedTemp();
    void TakeTempName(const std::function<bool(const std::string&)>& take);
    bool Unnamed() const;
    void Flush();
    void WriteOut();
    bool Close();
    void TakeTargetMode();
    // False for a target that exists; raises for any other failure in errno.
    bool TargetTaken();
    // Raises for the failure that errno holds.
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

// Reads a whole file of at most maxBytes; raises EFileError "Cannot open
// file %s" when it cannot be opened or read, or is larger.
std::string ReadWholeFile(const std::string& path, size_t maxBytes = NoSizeBound);
// As ReadWholeFile, but returns false instead of raising, with errno set
// (EFBIG for a file larger than maxBytes).
bool TryReadWholeFile(const std::string& path, std::string& bytes, size_t maxBytes = NoSizeBound);
// The failure of ReadWholeFile for the errno that TryReadWholeFile left.
[[noreturn]] void RaiseReadError(const std::string& path, int error, size_t maxBytes);

// Copies source to target unless target exists (never replaces it): false
// when it exists; raises EFileError, with the system's reason, for a source
// that cannot be read or a target that cannot be made.
bool CopyFileNoReplace(const std::string& source, const std::string& target,
                       TDurability durability = TDurability::Flushed);

// Removes from the folder the temporary files that TAtomicFileWriter left
// when its process was killed before the commit: the hidden files of its
// own name pattern whose target name ofTarget accepts. Every other entry
// stays, and so does a left-over that cannot be removed (a writer that
// meets a taken name takes another).
void RemoveWriterLeftovers(const std::string& folder, const std::function<bool(std::string_view)>& ofTarget);

// An exclusive advisory lock (flock) on a file, held until Unlock, the
// object's end or the process's end: the system drops it with the process,
// so a crash leaves no stale lock. Each TFileLock opens the file anew, so two
// of them exclude each other within one process too. The file is made empty
// where it is missing and is never removed: a process could then lock the
// removed file while another made and locked a new one.
class TFileLock {
public:
    TFileLock() = default;
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Takes the lock on the file (after giving up one held before): false
    // when someone else holds it. Raises EFileError "Cannot lock file %s"
    // when the file cannot be made, opened or locked.
    bool TryLock(const std::string& path);
    void Unlock();

private:
    int Fd = -1;
};
