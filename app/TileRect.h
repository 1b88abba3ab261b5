#pragma once

// A job's rectangle in tiles, bounds included; rows are counted from the south.
struct TTileRect {
    int MinX = 0;
    int MaxX = 0;
    int MinY = 0;
    int MaxY = 0;
};
