#pragma once

#include "TileRect.h"

#include <string>

// The list file of a new job: a header line, then one line per tile in walk
// order (columns outer, rows inner) with the tile's file name and its west,
// east, north and south edges in "%20.14f", every line ended by CR LF.
// Written through the atomic replace; raises Exception on failure.
void WriteListFile(const std::string& path, const TTileRect& rect, int zoom);

// The exact size in bytes of the list file WriteListFile writes.
unsigned long long ListFileBytes(const TTileRect& rect);

// One data line, without its line end.
std::string ListFileLine(int x, int y, int zoom);

extern const char* const ListFileHeader;
