#include "ListFile.h"

#include "FileIO.h"
#include "Commonfunc.h"

#include <charconv>
#include <string_view>
#include <vector>

const char* const ListFileHeader = "ImageFileName    Left_Edge_Longitude    Right_Edge_Longitude   "
                                   "Top_Edge_Latitude      Bottom_Edge_Latitude";

namespace {

constexpr int EdgeFieldWidth = 20;
constexpr int EdgeDecimals = 14;
// Row edges are formatted once per job when the rows are few enough to cache.
constexpr long long MaxCachedRowEdges = 1 << 20;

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

void AppendLine(std::string& line, int x, int y, const EdgeField& left, const EdgeField& right,
                const EdgeField& top, const EdgeField& bottom) {
    AppendDecimal(line, x);
    line += '_';
    AppendDecimal(line, y);
    line += ".jpg: ";
    line += left;
    line += ' ';
    line += right;
    line += ' ';
    line += top;
    line += ' ';
    line += bottom;
}

EdgeField RowEdge(int y, int zoom) { return FormatEdge(TileYToLatitude(y, zoom)); }

EdgeField ColumnEdge(int x, int zoom) { return FormatEdge(TileXToLongitude(x, zoom)); }

} // namespace

std::string ListFileLine(int x, int y, int zoom) {
    std::string line;
    AppendLine(line, x, y, ColumnEdge(x, zoom), ColumnEdge(x + 1, zoom), RowEdge(y + 1, zoom),
               RowEdge(y, zoom));
    return line;
}

void WriteListFile(const std::string& path, const TTileRect& rect, int zoom) {
    TAtomicFileWriter writer(path, TDurability::Deferred);
    writer.Write(ListFileHeader);
    writer.Write("\r\n");

    const long long rowEdges = static_cast<long long>(rect.MaxY) - rect.MinY + 2;
    std::vector<EdgeField> cachedRows;
    if (rowEdges > 0 && rowEdges <= MaxCachedRowEdges) {
        cachedRows.reserve(static_cast<size_t>(rowEdges));
        for (long long y = rect.MinY; y <= static_cast<long long>(rect.MaxY) + 1; ++y) {
            cachedRows.push_back(RowEdge(static_cast<int>(y), zoom));
        }
    }
    std::string line;
    EdgeField top;
    EdgeField bottom;
    for (long long x = rect.MinX; x <= rect.MaxX; ++x) {
        const EdgeField left = ColumnEdge(static_cast<int>(x), zoom);
        const EdgeField right = ColumnEdge(static_cast<int>(x + 1), zoom);
        for (long long y = rect.MinY; y <= rect.MaxY; ++y) {
            const bool cached = !cachedRows.empty();
            if (!cached) {
                top = RowEdge(static_cast<int>(y + 1), zoom);
                bottom = RowEdge(static_cast<int>(y), zoom);
            }
            const auto row = static_cast<size_t>(y - rect.MinY);
            line.clear();
            AppendLine(line, static_cast<int>(x), static_cast<int>(y), left, right,
                       cached ? cachedRows[row + 1] : top, cached ? cachedRows[row] : bottom);
            line += "\r\n";
            writer.Write(line);
        }
    }
    writer.Commit();
}
