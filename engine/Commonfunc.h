#pragma once

#include "SysUtils.h"

// Tile geometry of the spherical Mercator grid and tile naming.
// Columns grow eastwards from longitude -180; rows are counted from the
// SOUTH (row 0 is the southernmost). Angles are decimal degrees. The grid at
// zoom z has 2^z columns and rows; the functions are defined for zooms 0..30.
// For any other zoom they still end at once without allocating: columns and
// rows saturate to the int range, edges stay finite, and TileToKey refuses a
// zoom above 30. Pure functions, safe to call from any thread.

// The largest zoom of the grid.
inline constexpr int MaxGridZoom = 30;

// The zoom levels the program downloads, as the tile services offer them.
inline constexpr int MinZoomLevel = 1;
inline constexpr int MaxZoomLevel = 25;

// Column holding the longitude.
int LongitudeToTileX(double longitude, int zoom);
// Row, counted from the south, holding the latitude.
int LatitudeToTileY(double latitude, int zoom);
// Longitude of the west edge of column x (whole numbers 0..2^z).
long double TileXToLongitude(double x, int zoom);
// Latitude of the south edge of row y (whole numbers 0..2^z).
long double TileYToLatitude(double y, int zoom);

// The host-name remainder shared by the four tile mirrors, after the mirror digit.
extern const char* const TileHostDomain;

// Quadkey of the tile: one digit "0".."3" per zoom level, coarsest first;
// empty for a zoom of 0 or below. Only the lowest z bits of x and y count.
// Raises Exception for a zoom above MaxGridZoom.
AnsiString TileToKey(int x, int y, int zoom);
// "http://h" + mirror + TileHostDomain + "/tiles/h" + key + suffix, nothing escaped.
AnsiString TileKeyToUrl(const AnsiString& mirrorDigit, const AnsiString& tileKey,
                        const AnsiString& urlSuffix);
// Decimal column + "_" + decimal row + ".jpg".
AnsiString TileFileName(int x, int y);
// True for a name that TileFileName gives for a column and row of 0 or more.
bool IsTileFileName(std::string_view name);
