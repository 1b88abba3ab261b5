#pragma once

#include "FileIO.h"
#include "SysUtils.h"

#include <string>
#include <vector>

// Lines of text. LoadFromFile splits at CR LF, LF or CR and raises
// "Cannot open file %s: " and the reason, also for a file larger than
// maxBytes; SaveToFile writes every line followed by CR LF through the
// atomic replace.
class TStringList {
public:
    void LoadFromFile(const AnsiString& path, size_t maxBytes = NoSizeBound);
    void SaveToFile(const AnsiString& path) const;
    void Add(AnsiString line) { Strings.push_back(std::move(line)); }
    void Clear() { Strings.clear(); }
    int Count() const { return static_cast<int>(Strings.size()); }
    const AnsiString& operator[](int index) const { return Strings[static_cast<size_t>(index)]; }
    // Every line followed by CR LF.
    AnsiString Text() const;
    // Replaces the lines by those of text, split as LoadFromFile splits a file.
    void SetText(const AnsiString& text);

    std::vector<AnsiString> Strings;
};

// A byte buffer that is saved whole to a file (created or replaced, atomically).
class TMemoryStream {
public:
    void Write(const char* data, size_t size) { Bytes.append(data, size); }
    void Clear() { Bytes.clear(); }
    size_t Size() const { return Bytes.size(); }
    void SaveToFile(const AnsiString& path) const;

    std::string Bytes;
};
