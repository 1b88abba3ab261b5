#include "FileIO.h"

#include "Exception.h"
#include "SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

constexpr mode_t NewFileMode = 0666;
constexpr int TempNameAttempts = 100;
// Keeps the temporary name within the file system's name length limit.
constexpr size_t TempNameStemBytes = 200;
constexpr size_t ReadChunkBytes = 65536;

// A hidden name in the target's folder, so the rename stays within one file system.
std::string TempPathBeside(const std::string& target)
{
    static std::atomic<unsigned long> counter{0};
    const std::string stem = ExtractFileName(target).substr(0, TempNameStemBytes);
    return ExtractFilePath(target) + "." + stem + "." + std::to_string(getpid()) + "-"
        + std::to_string(counter++) + ".tmp";
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Writes the bytes, flushed to the disk, to a new temporary file beside the
// target and returns its path; empty when that failed, leaving nothing behind.
std::string WriteTempFileBeside(const std::string& target, std::string_view bytes)
{
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        const std::string tempPath = TempPathBeside(target);
        const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        // Flushed before the rename, so that after a crash the target holds
        // the old bytes or the new ones, never a truncated file.
        bool written = WriteAll(fd, bytes) && fdatasync(fd) == 0;
        written = close(fd) == 0 && written;
        if (written)
            return tempPath;
        unlink(tempPath.c_str());
        return {};
    }
    return {};
}

// Moves temp to target unless target exists; false when it exists or on failure.
bool MoveNoReplace(const std::string& tempPath, const std::string& target)
{
    if (renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system lacks the no-replace rename; a hard link never replaces either.
    if (link(tempPath.c_str(), target.c_str()) != 0)
        return false;
    unlink(tempPath.c_str());
    return true;
}

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes)
{
    const std::string tempPath = WriteTempFileBeside(path, bytes);
    if (tempPath.empty())
        throw Exception("Cannot create file " + path);
    if (rename(tempPath.c_str(), path.c_str()) != 0) {
        unlink(tempPath.c_str());
        throw Exception("Cannot create file " + path);
    }
}

bool TryReadWholeFile(const std::string& path, std::string& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string content;
    char chunk[ReadChunkBytes];
    bool complete = false;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        content.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (complete)
        bytes = std::move(content);
    return complete;
}

std::string ReadWholeFile(const std::string& path)
{
    std::string bytes;
    if (!TryReadWholeFile(path, bytes))
        throw Exception("Cannot open file " + path);
    return bytes;
}

bool CopyFileNoReplace(const std::string& source, const std::string& target)
{
    std::string bytes;
    if (!TryReadWholeFile(source, bytes) || access(target.c_str(), F_OK) == 0)
        return false;
    const std::string tempPath = WriteTempFileBeside(target, bytes);
    if (tempPath.empty())
        return false;
    const bool moved = MoveNoReplace(tempPath, target);
    if (!moved)
        unlink(tempPath.c_str());
    return moved;
}
