/*
 * Checks the tile list written by WriteListFile: a header, then one line per tile with its name
 * and four edge coordinates. Tests of whole lines write a real file, cut it up with SplitCrLf and
 * compare fields at fixed offsets, so a change in name length or field width shifts them all.
 * ListFileLine and ListFileBytes must agree with the written file.
 */
#include "ListFile.h"

#include "CommaNumericLocale.h"
#include "FileIO.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <regex>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    // A rest without CR LF is not returned as a line. "a\r\nb" gives only "a" and leaves begin at
    // 3 of 4, which the check after the loop reports.
    for (size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
        lines.push_back(text.substr(begin, end - begin));
    }
    EXPECT_EQ(begin, text.size()) << "every line, the last included, ends with CR LF";
    return lines;
}

std::string WriteAndRead(const TTileRect& rect, int zoom) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/Job_list.txt";
    WriteListFile(path, rect, zoom);
    // The file is read before dir goes out of scope and removes the folder.
    return ReadWholeFile(path);
}

// Fields are 20 characters wide with 14 decimals; the pole patterns leave the last four decimals
// free.
const std::string Zero = "    0.00000000000000";
const std::string West = " -180.00000000000000";
const std::string East = "  180.00000000000000";
const std::regex SouthPole("  -85\\.0511287798\\d{4}");
const std::regex NorthPole("   85\\.0511287798\\d{4}");

TEST(ListFile, WholeMapAtZoomOne) {
    const auto lines = SplitCrLf(WriteAndRead({0, 1, 0, 1}, 1));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], ListFileHeader);
    EXPECT_EQ(lines[0].size(), 106u);

    // Walk order: columns outer, rows inner.
    const char* names[] = {"0_0.jpg: ", "0_1.jpg: ", "1_0.jpg: ", "1_1.jpg: "};
    for (int i = 0; i < 4; ++i) {
        const std::string& line = lines[static_cast<size_t>(i + 1)];
        ASSERT_EQ(line.rfind(names[i], 0), 0u) << line;
        std::string fields = line.substr(9);
        ASSERT_EQ(fields.size(), 4 * 20 + 3u) << line;
        const std::string left = fields.substr(0, 20), right = fields.substr(21, 20),
                          top = fields.substr(42, 20), bottom = fields.substr(63, 20);
        // Rows count up from the south: i = 2 is "1_0.jpg", the east column and south row, whose
        // top edge is the equator.
        const bool westColumn = i < 2, southRow = i % 2 == 0;
        EXPECT_EQ(left, westColumn ? West : Zero);
        EXPECT_EQ(right, westColumn ? Zero : East);
        if (southRow) {
            EXPECT_EQ(top, Zero) << "the equator never prints with a minus sign";
            EXPECT_TRUE(std::regex_match(bottom, SouthPole)) << bottom;
        } else {
            EXPECT_TRUE(std::regex_match(top, NorthPole)) << top;
            EXPECT_EQ(bottom, Zero);
        }
    }
}

TEST(ListFile, NeighboursShareEdgesAndLineMatchesWriter) {
    const auto lines = SplitCrLf(WriteAndRead({6744, 6745, 5087, 5088}, 13));
    ASSERT_EQ(lines.size(), 5u);
    // Names take 15 characters here, and the fields start 0, 21, 42 and 63 after them. lines[2] is
    // the next row, lines[3] the next column.
    EXPECT_EQ(lines[1], ListFileLine(6744, 5087, 13));
    // Right edge of column 6744 == left edge of 6745; top of row 5087 == bottom of 5088.
    EXPECT_EQ(lines[1].substr(15 + 21, 20), lines[3].substr(15, 20));
    EXPECT_EQ(lines[1].substr(15 + 42, 20), lines[2].substr(15 + 63, 20));
    // Zoom 13 has 8192 columns: 6744 / 8192 * 360 - 180 = 116.3671875.
    EXPECT_EQ(lines[1].substr(15, 20), "  116.36718750000000");
    EXPECT_EQ(lines[1].substr(15 + 21, 20), "  116.41113281250000");
}

TEST(ListFile, PointsUnderACommaCLocale) {
    const TCommaNumericLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    const std::string line = ListFileLine(1, 1, 2);
    EXPECT_EQ(line.find(','), std::string::npos) << line;
    EXPECT_EQ(line.substr(9, 20), "  -90.00000000000000");
}

TEST(ListFile, OneTileJob) {
    const auto lines = SplitCrLf(WriteAndRead({3, 3, 0, 0}, 2));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 9), "3_0.jpg: ");
    EXPECT_EQ(lines[1].substr(9 + 21, 20), East);
}

// The size checked against the free room before a job starts is the size written.
TEST(ListFile, SizeIsKnownBeforeItIsWritten) {
    struct SizeCase {
        TTileRect Rect;
        int Zoom;
    };
    // The later ranges cross a change in digit count, such as 9 to 10 and 99 to 100, because
    // longer numbers make longer lines.
    const SizeCase cases[] = {
        {{0, 0, 0, 0}, 1}, {{8, 12, 95, 101}, 7}, {{99990, 100010, 999990, 1000005}, 20}};
    for (const SizeCase& c : cases) {
        EXPECT_EQ(ListFileBytes(c.Rect), WriteAndRead(c.Rect, c.Zoom).size()) << c.Rect.MinX << " " << c.Rect.MinY;
    }
    // The whole map at zoom 15, 1.07e9 tiles: about 108 GB.
    EXPECT_EQ(ListFileBytes({0, 32767, 0, 32767}) / 1000000000, 108u);
}

} // namespace
