#pragma once

#include <string>
#include <string_view>

// Every save of the program goes through here: the bytes are written to a
// temporary file in the target's folder and renamed over the target, so no
// file ever stands half-written under its name. Raises Exception
// "Cannot create file %s" when the file cannot be written.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Reads a whole file; raises Exception "Cannot open file %s" when it cannot be opened.
std::string ReadWholeFile(const std::string& path);
// As ReadWholeFile, but returns false instead of raising.
bool TryReadWholeFile(const std::string& path, std::string& bytes);

// Copies source to target unless target exists (never replaces it); false on any failure.
bool CopyFileNoReplace(const std::string& source, const std::string& target);
