#include "SysUtils.h"

#include "Exception.h"

#include <QDateTime>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale.h>

namespace {

constexpr int FloatPrecision = 15;
// Fixed notation while the decimal exponent (value = 0.ddd * 10^exponent)
// stays within these bounds, scientific notation outside them.
constexpr int LowestFixedExponent = -3;
constexpr int HighestFixedExponent = FloatPrecision;
constexpr mode_t NewFolderMode = 0777;

// Significant digits of a finite, non-zero magnitude rounded to FloatPrecision
// digits, without trailing zeros, and its decimal exponent.
struct DecimalDigits {
    std::string Digits;
    int Exponent = 0;
};

// "d.dddddddddddddde+X" for the value, correctly rounded to `digits` digits;
// to_chars writes a point whatever the C library's numeric locale is.
std::string ScientificText(long double magnitude, int digits)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::scientific, digits - 1);
    return std::string(buffer.data(), result.ptr);
}

// True when magnitude is exactly mantissa * 10^exponent10, that is when it
// stands halfway between two 15-digit neighbours rather than just near one.
bool IsExactDecimal(long double magnitude, unsigned long long mantissa, int exponent10)
{
    // mantissa * 10^e = (mantissa * 5^e) * 2^e, and the first factor must be a
    // whole number that the 64-bit significand holds.
    unsigned long long scaled = mantissa;
    for (int i = exponent10; i < 0; ++i) {
        if (scaled % 5 != 0)
            return false;
        scaled /= 5;
    }
    for (int i = 0; i < exponent10; ++i) {
        if (scaled > std::numeric_limits<unsigned long long>::max() / 5)
            return false;
        scaled *= 5;
    }
    return std::ldexp(static_cast<long double>(scaled), exponent10) == magnitude;
}

// The signed decimal exponent after the "e" of a to_chars text ("+02", "-05").
int ExponentValue(std::string_view text)
{
    int value = 0;
    std::from_chars(text.data() + 1, text.data() + text.size(), value);
    return text.front() == '-' ? -value : value;
}

// Splits "d.ddde+X" into its digits and the exponent of the 0.ddd form.
DecimalDigits ParseScientific(const std::string& text)
{
    const size_t e = text.find('e');
    DecimalDigits result;
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.')
            result.Digits += text[i];
    result.Exponent = ExponentValue(std::string_view(text).substr(e + 1)) + 1;
    return result;
}

// Rounds to FloatPrecision digits. to_chars rounds correctly but takes an exact
// tie to even; the general format takes it away from zero, as by hand.
DecimalDigits RoundedDigits(long double magnitude)
{
    DecimalDigits result = ParseScientific(ScientificText(magnitude, FloatPrecision));
    const DecimalDigits longer = ParseScientific(ScientificText(magnitude, FloatPrecision + 1));
    if (longer.Digits.back() == '5') {
        unsigned long long mantissa16 = 0;
        std::from_chars(longer.Digits.data(), longer.Digits.data() + longer.Digits.size(), mantissa16);
        const int exponent10 = longer.Exponent - (FloatPrecision + 1);
        if (IsExactDecimal(magnitude, mantissa16, exponent10)) {
            const unsigned long long up = mantissa16 / 10 + 1;
            result.Digits = std::to_string(up);
            result.Exponent = longer.Exponent;
            if (result.Digits.size() > static_cast<size_t>(FloatPrecision)) {
                result.Digits.pop_back();
                ++result.Exponent;
            }
        }
    }
    while (result.Digits.size() > 1 && result.Digits.back() == '0')
        result.Digits.pop_back();
    return result;
}

std::string DecimalSeparator()
{
    return QLocale::system().decimalPoint().toStdString();
}

std::string ScientificForm(const DecimalDigits& d, const std::string& separator)
{
    std::string text = d.Digits.substr(0, 1);
    if (d.Digits.size() > 1)
        text += separator + d.Digits.substr(1);
    return text + "E" + std::to_string(d.Exponent - 1);
}

std::string FixedForm(const DecimalDigits& d, const std::string& separator)
{
    if (d.Exponent <= 0)
        return "0" + separator + std::string(static_cast<size_t>(-d.Exponent), '0') + d.Digits;
    const size_t integerDigits = static_cast<size_t>(d.Exponent);
    if (d.Digits.size() <= integerDigits)
        return d.Digits + std::string(integerDigits - d.Digits.size(), '0');
    return d.Digits.substr(0, integerDigits) + separator + d.Digits.substr(integerDigits);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The blanks that strtod skips in the C locale.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t SkipDigits(const char* text, size_t at)
{
    while (IsDigit(text[at]))
        ++at;
    return at;
}

// Where the leading decimal number (blanks, optional sign, digits with an
// optional point, optional exponent) begins and ends; begin == end for none.
// Hexadecimal, "inf" and "nan", which strtod would also take, are no numbers here.
std::pair<size_t, size_t> LeadingDecimalNumber(const char* text)
{
    size_t begin = 0;
    while (IsBlank(text[begin]))
        ++begin;
    size_t at = begin;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    const size_t integerEnd = SkipDigits(text, at);
    size_t end = integerEnd;
    bool digits = integerEnd > at;
    if (text[end] == '.') {
        const size_t fractionEnd = SkipDigits(text, end + 1);
        digits = digits || fractionEnd > end + 1;
        end = fractionEnd;
    }
    if (!digits)
        return {begin, begin};
    if (text[end] == 'e' || text[end] == 'E') {
        size_t exponent = end + 1;
        if (text[exponent] == '+' || text[exponent] == '-')
            ++exponent;
        const size_t exponentEnd = SkipDigits(text, exponent);
        if (exponentEnd > exponent)
            end = exponentEnd;
    }
    return {begin, end};
}

// The leading decimal number read in the C locale, so the decimal separator
// is always a point; 0 when there is none.
double StrtodC(const AnsiString& text, bool& found)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const auto [begin, end] = LeadingDecimalNumber(text.c_str());
    found = end > begin;
    if (!found)
        return 0;
    const std::string number = text.substr(begin, end - begin);
    return strtod_l(number.c_str(), nullptr, cLocale);
}

bool StatMode(const AnsiString& path, mode_t& mode)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    mode = info.st_mode;
    return true;
}

} // namespace

bool TryStrToInt(const AnsiString& text, int& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const bool plus = first != last && *first == '+';
    if (plus)
        ++first;
    if (first == last || (*first == '-' ? plus : (*first < '0' || *first > '9')))
        return false;
    int parsed = 0;
    const auto [stop, error] = std::from_chars(first, last, parsed);
    if (error != std::errc{} || stop != last)
        return false;
    value = parsed;
    return true;
}

int StrToInt(const AnsiString& text)
{
    int value = 0;
    if (!TryStrToInt(text, value))
        throw Exception("'" + text + "' is not a valid integer value");
    return value;
}

AnsiString IntToStr(long long value)
{
    return std::to_string(value);
}

AnsiString FloatToStr(long double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    const DecimalDigits d = RoundedDigits(std::fabs(value));
    const std::string separator = DecimalSeparator();
    const bool fixed = d.Exponent >= LowestFixedExponent && d.Exponent <= HighestFixedExponent;
    const std::string text = fixed ? FixedForm(d, separator) : ScientificForm(d, separator);
    return value < 0 ? "-" + text : text;
}

double Atof(const AnsiString& text)
{
    bool found = false;
    return StrtodC(text, found);
}

bool HasLeadingNumber(const AnsiString& text)
{
    bool found = false;
    StrtodC(text, found);
    return found;
}

bool IsDecimalDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

AnsiString CommaAsDecimalPoint(const AnsiString& text)
{
    return StringReplaceAll(text, ",", ".");
}

AnsiString NowText()
{
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(now.time(), QLocale::LongFormat);
    return text.toStdString();
}

AnsiString StringReplaceAll(const AnsiString& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return text;
    AnsiString result;
    size_t start = 0;
    for (size_t hit = text.find(from); hit != AnsiString::npos; hit = text.find(from, start)) {
        result.append(text, start, hit - start);
        result.append(to);
        start = hit + from.size();
    }
    result.append(text, start);
    return result;
}

AnsiString ExtractFilePath(const AnsiString& path)
{
    const size_t slash = path.rfind('/');
    return slash == AnsiString::npos ? AnsiString() : path.substr(0, slash + 1);
}

AnsiString ExtractFileName(const AnsiString& path)
{
    const size_t slash = path.rfind('/');
    return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

AnsiString ExtractFileExt(const AnsiString& path)
{
    const size_t dot = path.find_last_of(".:/");
    return dot == AnsiString::npos || path[dot] != '.' ? AnsiString() : path.substr(dot);
}

AnsiString IncludeTrailingPathDelimiter(const AnsiString& path)
{
    return !path.empty() && path.back() == '/' ? path : path + '/';
}

bool FileExists(const AnsiString& path)
{
    mode_t mode = 0;
    return StatMode(path, mode) && S_ISREG(mode);
}

bool DirectoryExists(const AnsiString& path)
{
    mode_t mode = 0;
    return StatMode(path, mode) && S_ISDIR(mode);
}

bool CreateDir(const AnsiString& path)
{
    return !path.empty() && mkdir(path.c_str(), NewFolderMode) == 0;
}

AnsiString ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? AnsiString() : ExtractFilePath(executable.string());
}
