/*
 * Puts LC_NUMERIC under a comma locale in the constructor and restores the earlier one in the
 * destructor. The constructor first checks that the compiled locale is there, then loads it
 * through a temporary LOCPATH, then confirms the separator. The first step that fails leaves its
 * reason in FailureText, and nothing is thrown.
 */
#include "CommaNumericLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace {

constexpr const char* CommaLocaleName = "de_DE.UTF-8";
constexpr const char* LocaleFolder = TESSELLANE_TEST_LOCALES;

bool CompiledLocaleExists()
{
    struct stat info {};
    const std::string numeric = std::string(LocaleFolder) + "/" + CommaLocaleName + "/LC_NUMERIC";
    return stat(numeric.c_str(), &info) == 0;
}

// setlocale reads LOCPATH at each call, so it is set for this call only and
// later calls find the system's locales again.
const char* SetNumericLocaleFromBuildFolder()
{
    const char* previousPath = std::getenv("LOCPATH");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> saved = previousPath ? std::optional<std::string>(previousPath) : std::nullopt;
    setenv("LOCPATH", LocaleFolder, 1);
    const char* result = std::setlocale(LC_NUMERIC, CommaLocaleName);
    if (saved)
        setenv("LOCPATH", saved->c_str(), 1);
    else
        unsetenv("LOCPATH");
    return result;
}

} // namespace

// Previous owns a copy of the name, since later setlocale calls may overwrite the buffer that
// setlocale returns.
TCommaNumericLocale::TCommaNumericLocale() : Previous(std::setlocale(LC_NUMERIC, nullptr))
{
    if (!CompiledLocaleExists()) {
        FailureText = std::string("no compiled ") + CommaLocaleName + " in " + LocaleFolder
            + " (the build runs localedef from Debian's locales package)";
        return;
    }
    if (!SetNumericLocaleFromBuildFolder()) {
        FailureText = std::string("setlocale(LC_NUMERIC, \"") + CommaLocaleName + "\") failed";
        return;
    }
    const char* separator = std::localeconv()->decimal_point;
    if (std::strcmp(separator, ",") != 0)
        FailureText = std::string("the numeric locale's decimal separator is \"") + separator + "\", not a comma";
}

TCommaNumericLocale::~TCommaNumericLocale()
{
    std::setlocale(LC_NUMERIC, Previous.c_str());
}
