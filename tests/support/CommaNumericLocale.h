#pragma once

#include <string>

// Switches the C library's numeric locale (LC_NUMERIC, for every thread) to
// de_DE.UTF-8, whose decimal separator is a comma, for the life of the object,
// and back afterwards. The locale comes from the build folder, where the build
// compiles it with localedef, so the machine needs no installed German locale.
// Failure() is empty when the comma locale is in force and says why otherwise:
// a test must fail on it, never pass without the locale.
class TCommaNumericLocale {
public:
    TCommaNumericLocale();
    ~TCommaNumericLocale();
    TCommaNumericLocale(const TCommaNumericLocale&) = delete;
    TCommaNumericLocale& operator=(const TCommaNumericLocale&) = delete;

    const std::string& Failure() const { return FailureText; }

private:
    std::string Previous;
    std::string FailureText;
};
