#pragma once

#include <string>
#include <string_view>

// A file written in pieces that appears under its name only when complete:
// the bytes go to a temporary file in the target's folder, and Commit()
// renames it over the target. A writer destroyed without Commit() removes
// its temporary file and leaves the target as it was. Failures raise
// Exception "Cannot create file <target>".
class TAtomicFileWriter {
public:
    explicit TAtomicFileWriter(std::string target);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    void Write(std::string_view bytes);
    void Commit();

private:
    void Flush();
    [[noreturn]] void Fail();

    std::string Target;
    std::string TempPath;
    std::string Buffer;
    int Fd = -1;
};
