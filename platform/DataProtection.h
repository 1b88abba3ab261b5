#pragma once

#include "SysUtils.h"

// The proxy password protected for the current user: sealed under a random
// key kept in the user's configuration folder ($XDG_CONFIG_HOME or
// ~/.config, then "tessellane/password.key", mode 0600, made on first use).
// The stored text is ProtectedPrefix + base64(nonce + ciphertext); any other
// text is a plain password.
inline constexpr const char* ProtectedPrefix = "protected:";

// The stored text for a password; the empty password stays empty. Raises
// EFileError "Cannot create file %s" when the user's key cannot be made.
AnsiString ProtectPassword(const AnsiString& password);

// The password behind a stored text: a plain text is the password itself; a
// protected text that this user's key cannot open reads as "".
AnsiString UnprotectPassword(const AnsiString& stored);

// As UnprotectPassword, but false for a protected text that this user's key
// cannot open (written by another user or on another machine, or damaged).
bool TryUnprotectPassword(const AnsiString& stored, AnsiString& password);

bool IsProtectedPassword(const AnsiString& stored);
