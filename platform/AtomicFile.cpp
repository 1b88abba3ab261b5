/*
 * Gathers written bytes in a buffer, passes them to a temporary file and lets a rename put that
 * file in the target's place. The descriptor and the temporary path record what is still open or
 * on disk, so the destructor knows what to clean up after a failure. Commit() closes the
 * descriptor, so it must come last.
 */
#include "AtomicFile.h"

#include "Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a 100 MB list file costs few system calls.
constexpr size_t WriteChunkBytes = 1 << 20;
constexpr mode_t NewFileMode = 0666;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TAtomicFileWriter::TAtomicFileWriter(std::string target) : Target(std::move(target)) {
    std::string pattern = FolderOf(Target) + "." + NameOf(Target) + ".XXXXXX";
    Fd = mkstemp(pattern.data());
    if (Fd < 0) {
        Fail();
    }
    TempPath = pattern;
    // mkstemp makes the file 0600; give it the mode an ordinary new file gets.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so this call puts it back; a mask of 022 gives the
    // file mode 0644.
    umask(mask);
    fchmod(Fd, NewFileMode & ~mask);
    Buffer.reserve(WriteChunkBytes);
}

TAtomicFileWriter::~TAtomicFileWriter() {
    if (Fd >= 0) {
        close(Fd);
    }
    if (!TempPath.empty()) {
        unlink(TempPath.c_str());
    }
}

void TAtomicFileWriter::Write(std::string_view bytes) {
    // Flushing first keeps the bytes in order and leaves nothing in the buffer for the assign
    // below to overwrite.
    if (Buffer.size() + bytes.size() > WriteChunkBytes) {
        Flush();
    }
    if (bytes.size() >= WriteChunkBytes) {
        Buffer.assign(bytes);
        Flush();
        return;
    }
    Buffer.append(bytes);
}

void TAtomicFileWriter::Flush() {
    const char* data = Buffer.data();
    size_t left = Buffer.size();
    while (left > 0) {
        const ssize_t written = write(Fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail();
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    Buffer.clear();
}

void TAtomicFileWriter::Commit() {
    Flush();
    const int fd = Fd;
    // Cleared before close() so that the destructor does not close the number again; TempPath
    // stays set until the rename succeeds.
    Fd = -1;
    if (close(fd) != 0 || rename(TempPath.c_str(), Target.c_str()) != 0) {
        Fail();
    }
    TempPath.clear();
}

void TAtomicFileWriter::Fail() {
    throw Exception("Cannot create file " + Target);
}
