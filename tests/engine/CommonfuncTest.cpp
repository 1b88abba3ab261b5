/*
 * Pins the conversions between longitude and latitude, tile columns and rows, tile keys and tile
 * addresses. Worked examples run as parameterized tests over case tables, while properties that
 * hold at many zooms run as loops. Zoom z has 2^z columns counted from the west and 2^z rows
 * counted from the south, and the expected numbers rest on this. Some places recur in several
 * tables, so a point, its tile, the tile's edges and its key can be checked against each other.
 */
#include "Commonfunc.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct ForwardCase {
    const char* name;
    double longitude;
    double latitude;
    int zoom;
    int column;
    int row;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of its raw bytes, so it has to stay in the namespace of the type.
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class ForwardExamples : public testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardExamples, ColumnAndRowOfPoint) {
    const ForwardCase& c = GetParam();
    EXPECT_EQ(LongitudeToTileX(c.longitude, c.zoom), c.column);
    EXPECT_EQ(LatitudeToTileY(c.latitude, c.zoom), c.row);
}

// Beijing: (116.391 + 180) / 360 * 8192 is about 6744.5, so column 6744. Rows mirror at the
// equator: 858 for -85 and 523429 for 85 add up to 524287, the last row of zoom 19. A longitude
// right on an edge may land on either side: (90 + 180) / 360 * 4 = 3 gives column 3, but (168.75 +
// 180) / 360 * 32 = 31 gives column 30, so a change in the arithmetic shows here.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ForwardExamples,
    testing::Values(ForwardCase{"Beijing_z13", 116.391, 39.907, 13, 6744, 5087},
                    ForwardCase{"SanFrancisco_z15", -122.4194, 37.7749, 15, 5241, 20102},
                    ForwardCase{"Sydney_z12", 151.2153, -33.8568, 12, 3768, 1638},
                    ForwardCase{"Paris_z17", 2.2945, 48.8584, 17, 66371, 85980},
                    ForwardCase{"Origin_z1", 0, 0, 1, 0, 0},
                    ForwardCase{"Origin_z13", 0, 0, 13, 4095, 4095},
                    ForwardCase{"SouthWest_z19", -180, -85, 19, 0, 858},
                    ForwardCase{"NorthEast_z19", 180, 85, 19, 524287, 523429},
                    ForwardCase{"NorthEast_z25", 180, 85, 25, 33554431, 33499472},
                    ForwardCase{"EdgeEastward_z2", 90, 45, 2, 3, 2},
                    ForwardCase{"EdgeWestward_z2", -90, -45, 2, 0, 1},
                    ForwardCase{"South85_z25", 0, -85, 25, 16777215, 54959},
                    ForwardCase{"Edge168_75_z5", 168.75, 0, 5, 30, 15},
                    ForwardCase{"EdgeMinus45_z3", -45, 0, 3, 3, 3},
                    ForwardCase{"Zoom0", 179.9, 84.9, 0, 0, 0}),
    [](const testing::TestParamInfo<ForwardCase>& info) { return std::string(info.param.name); });

TEST(TileGeometry, MeridianEquatorAndAntimeridianAtEveryZoom) {
    // The loop ends at 30 because 1 << 31 does not fit int. The centre lies on an edge and goes to
    // the lower side: at zoom 3 the columns are 7 for 180 and 3 for 0.
    for (int z = 1; z <= 30; ++z) {
        SCOPED_TRACE(z);
        const int n = 1 << z;
        EXPECT_EQ(LongitudeToTileX(180, z), n - 1);
        EXPECT_EQ(LongitudeToTileX(-180, z), 0);
        EXPECT_EQ(LongitudeToTileX(0, z), n / 2 - 1);
        EXPECT_EQ(LatitudeToTileY(0, z), n / 2 - 1);
    }
}

TEST(TileGeometry, OutsideTheAdmittedRangeFallsOutsideTheGrid) {
    EXPECT_GE(LongitudeToTileX(180.5, 4), 16);
    // (-190 + 180) / 360 * 16 is about -0.44 and becomes 0, a column inside the grid for a
    // longitude outside the range, so the column alone does not tell whether the longitude was
    // admitted.
    EXPECT_EQ(LongitudeToTileX(-190, 4), 0) << "truncation toward zero";
    EXPECT_EQ(LatitudeToTileY(85.0511287798066, 10), 1024);
    EXPECT_LT(LatitudeToTileY(-89, 10), 0);
}

struct InverseCase {
    const char* name;
    bool latitude;
    double index;
    int zoom;
    long double expected;
};

void PrintTo(const InverseCase& c, std::ostream* os) { *os << c.name; }

class InverseExamples : public testing::TestWithParam<InverseCase> {};

TEST_P(InverseExamples, EdgeOfColumnOrRow) {
    const InverseCase& c = GetParam();
    const long double got =
        c.latitude ? TileYToLatitude(c.index, c.zoom) : TileXToLongitude(c.index, c.zoom);
    // The expected latitudes are written with twelve decimals; 5e-13 is half a unit of the last
    // one.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.expected), 5e-13);
}

// An index names the west or south edge of its tile, so 6744 and 6745 enclose Beijing's 116.391.
// The index 2^z is the far edge of the grid: 512 at zoom 9 gives 180.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, InverseExamples,
    testing::Values(InverseCase{"Column0_z7", false, 0, 7, -180.0L},
                    InverseCase{"ColumnN_z9", false, 512, 9, 180.0L},
                    InverseCase{"Column6744_z13", false, 6744, 13, 116.3671875L},
                    InverseCase{"Column6745_z13", false, 6745, 13, 116.4111328125L},
                    InverseCase{"Row0_z11", true, 0, 11, -85.051128779807L},
                    InverseCase{"RowN_z11", true, 2048, 11, 85.051128779807L},
                    InverseCase{"Row5087_z13", true, 5087, 13, 39.876019419621L},
                    InverseCase{"Row5088_z13", true, 5088, 13, 39.909736234537L},
                    InverseCase{"Row20102_z15", true, 20102, 15, 37.770714738496L},
                    InverseCase{"Row1638_z12", true, 1638, 12, -33.870415550942L}),
    [](const testing::TestParamInfo<InverseCase>& info) { return std::string(info.param.name); });

TEST(TileGeometry, ColumnWidthIsExact) {
    for (int z = 0; z <= 30; ++z) {
        const long double width = 360.0L / static_cast<long double>(1LL << z);
        // 360 / 2^z is 45 times a power of two, so these edges are exact in binary and need no
        // tolerance.
        EXPECT_EQ(TileXToLongitude(5, z) - TileXToLongitude(4, z), width) << z;
        EXPECT_EQ(TileXToLongitude(static_cast<double>(1LL << z), z), 180.0L) << z;
    }
}

TEST(TileGeometry, EquatorPrintsAsPositiveZero) {
    for (int z = 1; z <= 30; ++z) {
        const double equator = static_cast<double>(TileYToLatitude(1LL << (z - 1), z));
        EXPECT_GT(equator, 0.0) << z;
        EXPECT_LT(equator, 1e-14) << z;
        char text[32];
        std::snprintf(text, sizeof text, "%20.14f", equator);
        // A tiny negative result would print as -0.00000000000000, hence the check of the sign as
        // well as of the rounded text.
        EXPECT_STREQ(text, "    0.00000000000000") << z;
    }
}

struct KeyCase {
    const char* name;
    int x;
    int y;
    int zoom;
    const char* key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class TileKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TileKeys, KeyOfTile) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(TileToKey(c.x, c.y, c.zoom), c.key);
}

// A digit is the column bit plus 2 where the row bit is 0, highest bit first: (1, 0) at zoom 1
// gives 1 + 2 = 3. In the oversized and negative cases 7 and -1 share their low two bits with 3
// and give the same key as 3.
INSTANTIATE_TEST_SUITE_P(
    Examples, TileKeys,
    testing::Values(KeyCase{"Beijing_z13", 6744, 5087, 13, "1321001211000"},
                    KeyCase{"SouthWest_z1", 0, 0, 1, "2"},
                    KeyCase{"NorthEast_z1", 1, 1, 1, "1"},
                    KeyCase{"NorthWest_z1", 0, 1, 1, "0"},
                    KeyCase{"SouthEast_z1", 1, 0, 1, "3"},
                    KeyCase{"SouthEastCorner_z2", 3, 0, 2, "33"},
                    KeyCase{"NorthWestCorner_z2", 0, 3, 2, "00"},
                    KeyCase{"SanFrancisco_z15", 5241, 20102, 15, "023010203333003"},
                    KeyCase{"OversizedColumn_z2", 4 + 3, 0, 2, "33"},
                    KeyCase{"OversizedRow_z2", 0, 4 + 3, 2, "00"},
                    KeyCase{"NegativeColumn_z2", -1, 0, 2, "33"},
                    KeyCase{"NegativeRow_z2", 0, -1, 2, "00"},
                    KeyCase{"Zoom0", 5, 5, 0, ""},
                    KeyCase{"NegativeZoom", 5, 5, -3, ""}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(TileKeys, LengthEqualsZoom) {
    for (int z = 1; z <= 30; ++z) {
        EXPECT_EQ(TileToKey((1 << z) - 1, 0, z).size(), static_cast<size_t>(z));
    }
}

// Zooms that nothing has checked: every function ends at once with a defined
// result. Columns and rows saturate, edges stay finite, and a key is refused
// where the grid ends instead of growing with the zoom.
struct UncheckedZoomCase {
    const char* name;
    int zoom;
    int column;  // of longitude 0 and, as row, of latitude 0
    bool hasKey; // false: TileToKey refuses the zoom
};

void PrintTo(const UncheckedZoomCase& c, std::ostream* os) { *os << c.name; }

class UncheckedZooms : public testing::TestWithParam<UncheckedZoomCase> {};

TEST_P(UncheckedZooms, EveryFunctionEndsWithADefinedResult) {
    const UncheckedZoomCase& c = GetParam();
    EXPECT_EQ(LongitudeToTileX(0, c.zoom), c.column);
    EXPECT_EQ(LatitudeToTileY(0, c.zoom), c.column);
    EXPECT_EQ(LongitudeToTileX(-180, c.zoom), 0);
    for (const double index : {0.0, 1.0, 2147483648.0}) {
        EXPECT_TRUE(std::isfinite(TileXToLongitude(index, c.zoom))) << index;
        EXPECT_TRUE(std::isfinite(TileYToLatitude(index, c.zoom))) << index;
    }
    if (c.hasKey) {
        EXPECT_EQ(TileToKey(1, 1, c.zoom).size(), static_cast<size_t>(std::max(c.zoom, 0)));
    } else {
        EXPECT_THROW(TileToKey(1, 1, c.zoom), Exception);
    }
}

// The column is half the grid less one: 2^29 - 1 at zoom 30 and 2^30 - 1 at 31; at 64 it would
// pass int and stays at INT_MAX. Keys end at zoom 30, although the column still fits at 31. Below
// zero the column is 0 and the key is empty.
INSTANTIATE_TEST_SUITE_P(
    Extremes, UncheckedZooms,
    testing::Values(UncheckedZoomCase{"LargestGrid", 30, 536870911, true},
                    UncheckedZoomCase{"BeyondTheGrid", 31, 1073741823, false},
                    UncheckedZoomCase{"SixtyFour", 64, INT_MAX, false},
                    UncheckedZoomCase{"Thousands", 20000, INT_MAX, false},
                    UncheckedZoomCase{"LargestInt", INT_MAX, INT_MAX, false},
                    UncheckedZoomCase{"MinusOne", -1, 0, true},
                    UncheckedZoomCase{"MinusThousands", -20000, 0, true},
                    UncheckedZoomCase{"SmallestInt", INT_MIN, 0, true}),
    [](const testing::TestParamInfo<UncheckedZoomCase>& info) {
        return std::string(info.param.name);
    });

TEST(TileAddress, UrlAndFileName) {
    EXPECT_EQ(TileKeyToUrl("2", "1321001211000", ".jpeg?g=42"),
              "http://h2.ortho.tiles.virtualearth.net/tiles/h1321001211000.jpeg?g=42");
    // Zoom 0 has an empty key, so the suffix follows the h directly.
    EXPECT_EQ(TileKeyToUrl("1", TileToKey(3, 3, 0), ".jpeg?g=7"),
              "http://h1.ortho.tiles.virtualearth.net/tiles/h.jpeg?g=7");
    EXPECT_EQ(TileFileName(6744, 5087), "6744_5087.jpg");
    EXPECT_EQ(TileFileName(-1, 7), "-1_7.jpg");
}

} // namespace
