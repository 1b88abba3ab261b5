#pragma once

#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

// A file system of a few KiB (tmpfs) on a fresh folder, for the cases of a
// full disk. Mounting needs the right to mount (root, as the tests run
// here): a test checks Mounted() and fails with Failure() otherwise, never
// passing without its small disk.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", Root().c_str(), "tmpfs", 0, options.c_str()) == 0)
            IsMounted = true;
        else
            Error = errno;
    }
    ~SmallDisk()
    {
        if (IsMounted)
            umount2(Root().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return IsMounted; }
    std::string Failure() const
    {
        return "cannot mount a small tmpfs on " + Root() + ": " + std::strerror(Error) +
               " (the disk-full tests need the right to mount)";
    }
    // The folder, ending in "/", or a name in it.
    std::string Path(const std::string& name = {}) const { return Root() + "/" + name; }

private:
    std::string Root() const { return Dir.path().toStdString(); }

    QTemporaryDir Dir;
    bool IsMounted = false;
    int Error = 0;
};
