#pragma once

#include "BenchFlags.h"
#include "Commonfunc.h"

#include <charconv>
#include <string>

// A rectangle of tiles at one zoom, given by its south-west tile and its size,
// and the four coordinate inputs of a job that covers exactly that rectangle.
struct TBenchRect {
    int MinX = 0;
    int MinY = 0;
    int Columns = 0;
    int Rows = 0;
    int Zoom = 0;

    int MaxX() const { return MinX + Columns - 1; }
    int MaxY() const { return MinY + Rows - 1; }
    long long Tiles() const { return static_cast<long long>(Columns) * Rows; }
};

// --min-x, --min-y, --columns, --rows and --zoom.
inline void AddRectangleFlags(TBenchFlags& flags, TBenchRect& rect) {
    flags.Add("--min-x", rect.MinX);
    flags.Add("--min-y", rect.MinY);
    flags.Add("--columns", rect.Columns);
    flags.Add("--rows", rect.Rows);
    flags.Add("--zoom", rect.Zoom);
}

struct TJobCoordinates {
    double Left = 0;
    double Right = 0;
    double Top = 0;
    double Bottom = 0;
};

// Midway between a tile's edges, so the point lies strictly inside the tile
// whatever rounding the conversion back to a tile does.
inline double ColumnCentre(int x, int zoom) {
    return static_cast<double>((TileXToLongitude(x, zoom) + TileXToLongitude(x + 1, zoom)) / 2);
}

inline double RowCentre(int y, int zoom) {
    return static_cast<double>((TileYToLatitude(y, zoom) + TileYToLatitude(y + 1, zoom)) / 2);
}

inline TJobCoordinates CornerTileCentres(const TBenchRect& rect) {
    return {ColumnCentre(rect.MinX, rect.Zoom), ColumnCentre(rect.MaxX(), rect.Zoom),
            RowCentre(rect.MaxY(), rect.Zoom), RowCentre(rect.MinY, rect.Zoom)};
}

// True when the coordinates, read back as a job would, give the rectangle.
inline bool CoversExactly(const TJobCoordinates& c, const TBenchRect& rect) {
    return LongitudeToTileX(c.Left, rect.Zoom) == rect.MinX &&
           LongitudeToTileX(c.Right, rect.Zoom) == rect.MaxX() &&
           LatitudeToTileY(c.Bottom, rect.Zoom) == rect.MinY &&
           LatitudeToTileY(c.Top, rect.Zoom) == rect.MaxY();
}

// Round-trip text with a point whatever the locale.
inline std::string CoordinateText(double value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

// A server-parameter file's first line whose item 7 is the tile version.
inline std::string ServerParamLine(const std::string& version) {
    return "bench,0,0,0,0,0,0," + version + "\r\n";
}
