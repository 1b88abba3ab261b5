#include "FileIO.h"

#include "Exception.h"
#include "SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>
#include <vector>

namespace {

constexpr mode_t NewFileMode = 0666;
constexpr int TempNameAttempts = 100;
// Keeps the temporary name within the file system's name length limit.
constexpr size_t TempNameStemBytes = 200;
constexpr size_t ReadChunkBytes = 65536;
// Large enough that a 100 MB list file costs few system calls.
constexpr size_t WriteChunkBytes = 1 << 20;
constexpr size_t EarlyWritebackMaxBytes = 1 << 20;

constexpr mode_t PermissionBits = 0777;

bool InGroup(gid_t group)
{
    if (getegid() == group)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// The write bit of the class that applies to the user, whatever privileges
// the user has.
bool ModeAllowsWrite(const struct stat& info)
{
    if (info.st_uid == geteuid())
        return (info.st_mode & S_IWUSR) != 0;
    if (InGroup(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

// The parts of a temporary file's name: "." + the target's name (its first
// TempNameStemBytes) + "." + the process id + "-" + a counter + ".tmp".
const char TempNameHead = '.';
const char TempNameJoin = '-';
const std::string_view TempNameTail = ".tmp";

// A hidden name in the target's folder, so the rename stays within one file system.
std::string TempPathBeside(const std::string& target)
{
    static std::atomic<unsigned long> counter{0};
    const std::string stem = ExtractFileName(target).substr(0, TempNameStemBytes);
    return ExtractFilePath(target) + TempNameHead + stem + TempNameHead + std::to_string(getpid()) + TempNameJoin +
        std::to_string(counter++) + std::string(TempNameTail);
}

// The target's name within a name that TempPathBeside gives; none for any other name.
std::optional<std::string_view> TempNameStem(std::string_view name)
{
    if (name.size() < 2 || name.front() != TempNameHead || !name.ends_with(TempNameTail))
        return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(TempNameTail.size());
    const size_t head = name.rfind(TempNameHead);
    if (head == std::string_view::npos || head == 0)
        return std::nullopt;
    const std::string_view numbers = name.substr(head + 1);
    const size_t join = numbers.find(TempNameJoin);
    if (join == std::string_view::npos || !IsDecimalDigits(numbers.substr(0, join)) || !IsDecimalDigits(numbers.substr(join + 1)))
        return std::nullopt;
    return name.substr(0, head);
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

// An unnamed file gets its name through its /proc link; without /proc it
// could never be named.
bool CanNameUnnamedFiles()
{
    static const bool available = access("/proc/self/fd", X_OK) == 0;
    return available;
}

// An unnamed file in the target's folder: a new target takes its name with
// one directory operation instead of a create and a rename. -1 where the
// file system has no such files.
int OpenUnnamedBeside(const std::string& target)
{
    if (!CanNameUnnamedFiles())
        return -1;
    const std::string folder = ExtractFilePath(target);
    return open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, NewFileMode);
}

// Gives the unnamed file behind fd the name; fails with EEXIST when it is taken.
bool LinkUnnamed(int fd, const std::string& name)
{
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

} // namespace

std::string SystemErrorText(int error)
{
    return std::system_category().message(error);
}

EFileError::EFileError(const std::string& operation, const std::string& path, int error)
    : EFileError(operation, path, SystemErrorText(error))
{
}

EFileError::EFileError(const std::string& operation, const std::string& path, std::string reason)
    : Exception(operation + " " + path + ": " + reason), Reason(std::move(reason))
{
}

TAtomicFileWriter::TAtomicFileWriter(std::string target, TDurability durability)
    : Target(std::move(target)), Durability(durability)
{
    Fd = OpenUnnamedBeside(Target);
    if (Fd < 0)
        OpenNamedTemp();
}

void TAtomicFileWriter::OpenNamedTemp()
{
    TakeTempName([this](const std::string& path) {
        Fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
        return Fd >= 0;
    });
}

// The target appeared after the unnamed file was opened: it gets a temporary
// name, to be renamed over the target.
void TAtomicFileWriter::NameUnnamedTemp()
{
    TakeTempName([this](const std::string& path) { return LinkUnnamed(Fd, path); });
}

// Sets TempPath to the first fresh name that take() succeeds with.
void TAtomicFileWriter::TakeTempName(const std::function<bool(const std::string&)>& take)
{
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        TempPath = TempPathBeside(Target);
        if (take(TempPath))
            return;
        if (errno != EEXIST)
            break;
    }
    TempPath.clear();
    Fail();
}

TAtomicFileWriter::~TAtomicFileWriter()
{
    if (Fd >= 0)
        close(Fd);
    if (!TempPath.empty())
        unlink(TempPath.c_str());
}

void TAtomicFileWriter::Write(std::string_view bytes)
{
    if (Buffer.size() + bytes.size() > WriteChunkBytes)
        Flush();
    if (bytes.size() >= WriteChunkBytes) {
        Buffer.assign(bytes);
        Flush();
        return;
    }
    Buffer.append(bytes);
}

void TAtomicFileWriter::Flush()
{
    std::string_view left = Buffer;
    while (!left.empty()) {
        const ssize_t written = write(Fd, left.data(), left.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = EIO;
        if (written <= 0)
            Fail();
        left.remove_prefix(static_cast<size_t>(written));
        Size += static_cast<size_t>(written);
    }
    Buffer.clear();
}

// Flushed before the file takes the target's name, so a crash never leaves
// a truncated target.
void TAtomicFileWriter::WriteOut()
{
    Flush();
    if (Durability == TDurability::Flushed && fdatasync(Fd) != 0)
        Fail();
    // A small deferred file starts its way to the disk now, so the flush of
    // its folder finds little left to write; a large one would hold up its
    // writer while the device queue drains.
    if (Durability == TDurability::Deferred && Size <= EarlyWritebackMaxBytes)
        sync_file_range(Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool TAtomicFileWriter::Close()
{
    const bool closed = close(Fd) == 0;
    Fd = -1;
    return closed;
}

bool TAtomicFileWriter::Unnamed() const
{
    return Fd >= 0 && TempPath.empty();
}

// An existing target keeps its permission bits; one that the user may not
// write is not replaced. What is no regular file the rename reports.
void TAtomicFileWriter::TakeTargetMode()
{
    struct stat info {};
    if (stat(Target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (!ModeAllowsWrite(info)) {
        errno = EACCES;
        Fail();
    }
    if (faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) != 0 ||
        fchmod(Fd, info.st_mode & PermissionBits) != 0)
        Fail();
}

void TAtomicFileWriter::Commit()
{
    WriteOut();
    TakeTargetMode();
    if (Unnamed() && !LinkUnnamed(Fd, Target)) {
        if (errno != EEXIST)
            Fail();
        NameUnnamedTemp();
    }
    if (!Close() || (!TempPath.empty() && rename(TempPath.c_str(), Target.c_str()) != 0))
        Fail();
    TempPath.clear();
}

bool TAtomicFileWriter::CommitNoReplace()
{
    WriteOut();
    if (Unnamed()) {
        if (!LinkUnnamed(Fd, Target))
            return TargetTaken();
        if (!Close())
            Fail();
        return true;
    }
    if (!Close())
        Fail();
    if (!MoveNoReplace(TempPath, Target))
        return TargetTaken();
    TempPath.clear();
    return true;
}

bool TAtomicFileWriter::TargetTaken()
{
    if (errno != EEXIST)
        Fail();
    return false;
}

void TAtomicFileWriter::Fail()
{
    throw EFileError("Cannot create file", Target, errno);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, TDurability durability)
{
    TAtomicFileWriter writer(path, durability);
    writer.Write(bytes);
    writer.Commit();
}

std::optional<unsigned long long> FreeDiskBytes(const std::string& path)
{
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

bool FlushFileSystemOf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = syncfs(fd) == 0;
    close(fd);
    return flushed;
}

bool EntryMissing(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool TryReadWholeFile(const std::string& path, std::string& bytes, size_t maxBytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string content;
    struct stat info {};
    int error = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<unsigned long long>(info.st_size) > maxBytes)
            error = EFBIG;
        else
            content.reserve(static_cast<size_t>(info.st_size));
    }
    char chunk[ReadChunkBytes];
    while (error == 0) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        // Also bounds what is no regular file and what grows while it is read.
        if (static_cast<size_t>(got) > maxBytes - content.size())
            error = EFBIG;
        else
            content.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (error != 0) {
        errno = error;
        return false;
    }
    bytes = std::move(content);
    return true;
}

void RaiseReadError(const std::string& path, int error, size_t maxBytes)
{
    const char* const operation = "Cannot open file";
    if (error == EFBIG && maxBytes != NoSizeBound)
        throw EFileError(operation, path,
                         SystemErrorText(EFBIG) + " (more than " + std::to_string(maxBytes) + " bytes)");
    throw EFileError(operation, path, error);
}

std::string ReadWholeFile(const std::string& path, size_t maxBytes)
{
    std::string bytes;
    if (!TryReadWholeFile(path, bytes, maxBytes))
        RaiseReadError(path, errno, maxBytes);
    return bytes;
}

bool CopyFileNoReplace(const std::string& source, const std::string& target, TDurability durability)
{
    const std::string bytes = ReadWholeFile(source);
    TAtomicFileWriter writer(target, durability);
    writer.Write(bytes);
    return writer.CommitNoReplace();
}

TFileLock::~TFileLock()
{
    Unlock();
}

bool TFileLock::TryLock(const std::string& path)
{
    Unlock();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, NewFileMode);
    if (fd < 0)
        throw EFileError("Cannot lock file", path, errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            return false;
        throw EFileError("Cannot lock file", path, error);
    }
    Fd = fd;
    return true;
}

void TFileLock::Unlock()
{
    if (Fd < 0)
        return;
    close(Fd);
    Fd = -1;
}

void RemoveWriterLeftovers(const std::string& folder, const std::function<bool(std::string_view)>& ofTarget)
{
    DIR* const entries = opendir(folder.c_str());
    if (!entries)
        return;
    const int folderFd = dirfd(entries);
    while (const dirent* entry = readdir(entries)) {
        const std::optional<std::string_view> target = TempNameStem(entry->d_name);
        if (target && ofTarget(*target))
            unlinkat(folderFd, entry->d_name, 0);
    }
    closedir(entries);
}
