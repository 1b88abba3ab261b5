#include "ListFile.h"

#include "Commonfunc.h"
#include "FileIO.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

const char* const ListFileHeader = "ImageFileName    Left_Edge_Longitude    Right_Edge_Longitude   "
                                   "Top_Edge_Latitude      Bottom_Edge_Latitude";

namespace {

constexpr int EdgeFieldWidth = 20;
constexpr int EdgeDecimals = 14;
// Row parts are formatted once per job when the rows are few enough to cache.
constexpr long long MaxCachedRows = 1 << 20;
// Lines go to the file in blocks of about this size.
constexpr size_t BlockBytes = 1 << 20;

using EdgeField = std::string;

// printf's "%20.14f" for a value narrowed to double; to_chars is exact and
// does not depend on the locale.
EdgeField FormatEdge(long double edge) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(edge),
                                      std::chars_format::fixed, EdgeDecimals);
    const auto length = static_cast<int>(result.ptr - digits);
    EdgeField field;
    if (length < EdgeFieldWidth) {
        field.assign(static_cast<size_t>(EdgeFieldWidth - length), ' ');
    }
    field.append(digits, static_cast<size_t>(length));
    return field;
}

void AppendDecimal(std::string& line, int value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, result.ptr);
}

EdgeField RowEdge(int y, int zoom) { return FormatEdge(TileYToLatitude(y, zoom)); }

EdgeField ColumnEdge(int x, int zoom) { return FormatEdge(TileXToLongitude(x, zoom)); }

// The parts of a data line that depend on the row only: "_" + y + ".jpg: "
// before the column's edges, and the row's north and south edges after them.
struct TRowParts {
    std::string Name;
    std::string Edges;
};

TRowParts RowParts(int y, int zoom) {
    TRowParts parts;
    parts.Name.push_back('_');
    AppendDecimal(parts.Name, y);
    parts.Name += ".jpg: ";
    parts.Edges = RowEdge(y + 1, zoom) + ' ' + RowEdge(y, zoom);
    return parts;
}

// The column's part: its west and east edges with their separating blanks.
std::string ColumnEdges(int x, int zoom) {
    return ColumnEdge(x, zoom) + ' ' + ColumnEdge(x + 1, zoom) + ' ';
}

std::string ColumnName(int x) {
    std::string name;
    AppendDecimal(name, x);
    return name;
}

void AppendDataLine(std::string& out, const std::string& columnName, const TRowParts& row,
                    const std::string& columnEdges) {
    out += columnName;
    out += row.Name;
    out += columnEdges;
    out += row.Edges;
}

constexpr int EdgeFieldsPerLine = 4;
// A data line less its two numbers: "_", ".jpg: ", the edge fields with a
// blank between each, CR LF. Every edge lies within -180 to 180, so its
// field never grows beyond its width.
constexpr unsigned long long DataLineFixedBytes = std::char_traits<char>::length("_.jpg: ") +
                                                  EdgeFieldsPerLine * EdgeFieldWidth + (EdgeFieldsPerLine - 1) +
                                                  std::char_traits<char>::length("\r\n");

// The decimal digits of all the numbers first..last (none negative).
unsigned long long DigitCount(long long first, long long last)
{
    unsigned long long digits = 0;
    long long low = 0;
    for (int width = 1; low <= last; ++width) {
        const long long high = low == 0 ? 9 : low * 10 - 1;
        const long long from = std::max(first, low);
        const long long to = std::min(last, high);
        if (from <= to)
            digits += static_cast<unsigned long long>(to - from + 1) * static_cast<unsigned long long>(width);
        low = high + 1;
    }
    return digits;
}

} // namespace

unsigned long long ListFileBytes(const TTileRect& rect)
{
    const auto columns = static_cast<unsigned long long>(static_cast<long long>(rect.MaxX) - rect.MinX + 1);
    const auto rows = static_cast<unsigned long long>(static_cast<long long>(rect.MaxY) - rect.MinY + 1);
    return std::char_traits<char>::length(ListFileHeader) + std::char_traits<char>::length("\r\n") +
           columns * rows * DataLineFixedBytes + rows * DigitCount(rect.MinX, rect.MaxX) +
           columns * DigitCount(rect.MinY, rect.MaxY);
}

std::string ListFileLine(int x, int y, int zoom) {
    std::string line;
    AppendDataLine(line, ColumnName(x), RowParts(y, zoom), ColumnEdges(x, zoom));
    return line;
}

// Each line is put together from parts formatted once per row and once per
// column, and a column's lines go to the file as one block.
void WriteListFile(const std::string& path, const TTileRect& rect, int zoom) {
    TAtomicFileWriter writer(path, TDurability::Deferred);
    writer.Write(ListFileHeader);
    writer.Write("\r\n");

    const long long rows = static_cast<long long>(rect.MaxY) - rect.MinY + 1;
    const bool cacheRows = rows <= MaxCachedRows;
    std::vector<TRowParts> cachedRows;
    if (cacheRows) {
        cachedRows.reserve(static_cast<size_t>(rows));
        for (long long y = rect.MinY; y <= rect.MaxY; ++y) {
            cachedRows.push_back(RowParts(static_cast<int>(y), zoom));
        }
    }

    std::string block;
    TRowParts uncached;
    for (long long x = rect.MinX; x <= rect.MaxX; ++x) {
        const std::string column = ColumnName(static_cast<int>(x));
        const std::string edges = ColumnEdges(static_cast<int>(x), zoom);
        for (long long y = rect.MinY; y <= rect.MaxY; ++y) {
            if (!cacheRows) {
                uncached = RowParts(static_cast<int>(y), zoom);
            }
            const TRowParts& row = cacheRows ? cachedRows[static_cast<size_t>(y - rect.MinY)] : uncached;
            AppendDataLine(block, column, row, edges);
            block += "\r\n";
            if (block.size() >= BlockBytes) {
                writer.Write(block);
                block.clear();
            }
        }
    }
    writer.Write(block);
    writer.Commit();
}
