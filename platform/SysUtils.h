#pragma once

#include <string>
#include <string_view>

// Text type of the program: UTF-8 bytes, converted to QString only at the widgets.
using AnsiString = std::string;

// Integer parsing that raises "'%s' is not a valid integer value": optional
// sign and decimal digits, surrounding blanks not allowed, 32-bit range.
int StrToInt(const AnsiString& text);
// As StrToInt, but returns false instead of raising.
bool TryStrToInt(const AnsiString& text, int& value);

AnsiString IntToStr(long long value);

// General floating-point text: shortest form up to 15 significant digits,
// with the decimal separator of the user's regional settings (QLocale::system()),
// whatever the C library's numeric locale is.
AnsiString FloatToStr(long double value);

// The leading decimal number with a point as decimal separator whatever the
// locale: leading blanks skipped, optional sign, digits with an optional
// point, optional exponent; the rest ignored, 0 for none. No hexadecimal,
// infinity or NaN forms.
double Atof(const AnsiString& text);
// True when the text starts (after blanks) with something Atof reads as a number.
bool HasLeadingNumber(const AnsiString& text);
// True when the text is one or more of the digits 0 to 9 and nothing else.
bool IsDecimalDigits(std::string_view text);
// A number as a user types it, for Atof: every comma read as the decimal
// point, so "12,5" is 12.5 (and "1,234.5" becomes "1.234.5", read as 1.234).
AnsiString CommaAsDecimalPoint(const AnsiString& text);

// The current local date and time: the locale's short date, a blank, its long time.
AnsiString NowText();

// Every occurrence of `from` replaced by `to`.
AnsiString StringReplaceAll(const AnsiString& text, std::string_view from, std::string_view to);

// Path helpers; "/" is the separator.
// Folder part: up to and including the last "/" (empty when there is none).
AnsiString ExtractFilePath(const AnsiString& path);
// Name part: what follows the last "/".
AnsiString ExtractFileName(const AnsiString& path);
// Extension: from the last "." that stands after the last "/" or ":", the "."
// included; empty when there is none.
AnsiString ExtractFileExt(const AnsiString& path);
// The path with a "/" appended when it does not already end in one.
AnsiString IncludeTrailingPathDelimiter(const AnsiString& path);

bool FileExists(const AnsiString& path);
bool DirectoryExists(const AnsiString& path);
// Creates one folder level; false when it could not be created.
bool CreateDir(const AnsiString& path);

// The folder of the running executable, with its trailing "/".
AnsiString ProgramFolder();
