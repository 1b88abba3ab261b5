#pragma once

#include "SysUtils.h"

// Tile geometry of the spherical Mercator grid and tile naming.
// Columns grow eastwards from longitude -180; rows are counted from the
// SOUTH (row 0 is the southernmost). Angles are decimal degrees. The grid at
// zoom z has 2^z columns and rows; the functions are defined for zooms 0..30.
// Pure functions, safe to call from any thread.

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
AnsiString TileToKey(int x, int y, int zoom);
// "http://h" + mirror + TileHostDomain + "/tiles/h" + key + suffix, nothing escaped.
AnsiString TileKeyToUrl(const AnsiString& mirrorDigit, const AnsiString& tileKey,
                        const AnsiString& urlSuffix);
// Decimal column + "_" + decimal row + ".jpg".
AnsiString TileFileName(int x, int y);
