#include "Commonfunc.h"

#include "Exception.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Every step below is one rounded operation in x87 extended precision; this
// unit is built without floating-point contraction so none are fused.
namespace {

const long double Reciprocal360 = 1.0L / 360.0L;
const long double Reciprocal180 = 1.0L / 180.0L;
// The double nearest to pi, widened: the grid is defined with this value.
const long double Pi = static_cast<long double>(3.141592653589793);

// Beyond this many levels either way the grid size stays at 2^64 or 2^-64:
// finite and not zero, so that edges stay finite, while columns and rows
// have long saturated.
constexpr int GridSizeExponentBound = 64;

// 2^z columns (and rows). Within 0..30 this is the integer 1 << z.
long double GridSize(int zoom) {
    if (zoom >= 0 && zoom <= MaxGridZoom) {
        return static_cast<long double>(1 << zoom);
    }
    return std::ldexp(1.0L, std::clamp(zoom, -GridSizeExponentBound, GridSizeExponentBound));
}

// Truncation toward zero, saturated so that values far outside the grid stay defined.
int TruncateToInt(long double value) {
    // NaN would pass through the clamp, and converting it to int is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    const long double clamped =
        std::clamp(value, static_cast<long double>(INT_MIN), static_cast<long double>(INT_MAX));
    return static_cast<int>(clamped);
}

long double RoundToDouble(long double value) {
    return static_cast<long double>(static_cast<double>(value));
}

} // namespace

// Longitude 100 at zoom 3 gives 280 / 360 * 8 = 6.22, column 6. The result is not limited to the
// grid.
int LongitudeToTileX(double longitude, int zoom) {
    long double s = static_cast<long double>(longitude) + 180.0L;
    s = s * Reciprocal360;
    s = s * GridSize(zoom);
    return TruncateToInt(s);
}

int LatitudeToTileY(double latitude, int zoom) {
    const long double a = Pi * 0.25L;
    long double b = static_cast<long double>(latitude) * Reciprocal180;
    b = b * Pi;
    b = b * 0.5L;
    // The Mercator height is ln(tan(pi/4 + latitude/2)). Latitude 45 at zoom 3 gives 0.8814,
    // scaled to (0.8814 / pi + 1) / 2 * 8 = 5.12, row 5.
    const long double u = RoundToDouble(a + b);
    const long double t = RoundToDouble(std::tan(u));
    const long double l = std::log(t);
    long double v = l / Pi;
    v = v + 1.0L;
    v = v * 0.5L;
    v = v * GridSize(zoom);
    return TruncateToInt(v);
}

long double TileXToLongitude(double x, int zoom) {
    long double r = 360.0L * static_cast<long double>(x);
    r = r / GridSize(zoom);
    return r - 180.0L;
}

// Undoes LatitudeToTileY step by step: grid fraction, exponential, arctangent, degrees.
long double TileYToLatitude(double y, int zoom) {
    long double s = 2.0L * static_cast<long double>(y);
    s = s / GridSize(zoom);
    s = s - 1.0L;
    s = RoundToDouble(s * Pi);
    const long double p = RoundToDouble(std::exp(s));
    const long double angle = std::atan(p);
    long double r = angle * 360.0L;
    r = r / Pi;
    return r - 90.0L;
}

const char* const TileHostDomain = ".ortho.tiles.virtualearth.net";

namespace {

const char TileFileJoin = '_';
const char* const TileFileExtension = ".jpg";

} // namespace

AnsiString TileToKey(int x, int y, int zoom) {
    if (zoom > MaxGridZoom) {
        throw Exception("No tile key for zoom " + IntToStr(zoom) + ": the tile grid ends at zoom " +
                        IntToStr(MaxGridZoom) + ".");
    }
    AnsiString key;
    if (zoom <= 0) {
        return key;
    }
    key.reserve(static_cast<size_t>(zoom));
    for (int level = zoom; level >= 1; --level) {
        const int shift = level - 1;
        const int bx = (x >> shift) & 1;
        const int by = (y >> shift) & 1;
        key.push_back(static_cast<char>('0' + bx + 2 * (1 - by)));
    }
    return key;
}

AnsiString TileKeyToUrl(const AnsiString& mirrorDigit, const AnsiString& tileKey,
                        const AnsiString& urlSuffix) {
    AnsiString url = "http://h";
    url += mirrorDigit;
    url += TileHostDomain;
    url += "/tiles/h";
    url += tileKey;
    url += urlSuffix;
    return url;
}

AnsiString TileFileName(int x, int y) {
    return IntToStr(x) + TileFileJoin + IntToStr(y) + TileFileExtension;
}

bool IsTileFileName(std::string_view name) {
    if (!name.ends_with(TileFileExtension)) {
        return false;
    }
    name.remove_suffix(std::char_traits<char>::length(TileFileExtension));
    const size_t join = name.find(TileFileJoin);
    return join != std::string_view::npos && IsDecimalDigits(name.substr(0, join)) &&
           IsDecimalDigits(name.substr(join + 1));
}
