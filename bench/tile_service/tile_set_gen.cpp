// Lays out a tile set for the loopback tile service and the URL lists of the
// same tiles for curl and aria2c:
//   <root>/www/tiles/h<key>.jpeg   one file per tile of the rectangle
//   <root>/www/s/s.txt             the server-parameter file (item 7: version)
//   <root>/curl.cfg                url/output pairs in walk order
//   <root>/aria2.txt               URLs with out= options in walk order
//   <root>/wrk.txt                 request paths in walk order, for wrk
#include "BenchRect.h"
#include "Commonfunc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The defaults describe 20,000 tiles at zoom 15, columns 26000 to 26199 and rows 20000 to 20099,
// of 10 KiB each. Root and UrlBase have no default, so ParseOptions insists on them.
struct TOptions {
    fs::path Root;
    TBenchRect Rect{26000, 20000, 200, 100, 15};
    int TileBytes = 10240;
    std::string Version = "1";
    std::string UrlBase;
};

const char* const UsageText =
    "usage: tile_set_gen --root DIR --url-base http://127.0.0.1:PORT\n"
    "       [--min-x N] [--min-y N] [--columns N] [--rows N] [--zoom N]\n"
    "       [--tile-bytes N] [--version TEXT]\n";

// The flags are bound to the fields of options before Parse runs, so a flag that is not given
// keeps its field's default.
TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    std::string root;
    TBenchFlags flags("tile_set_gen", UsageText);
    AddRectangleFlags(flags, options.Rect);
    flags.Add("--tile-bytes", options.TileBytes);
    flags.Add("--root", root);
    flags.Add("--url-base", options.UrlBase);
    flags.Add("--version", options.Version);
    flags.Parse(argc, argv, 1);
    options.Root = root;
    if (root.empty() || options.UrlBase.empty()) {
        flags.Fail("--root and --url-base are required");
    }
    // Four bytes is the smallest tile because TileBody writes a four-byte marker without checking
    // the length.
    if (options.Rect.Columns < 1 || options.Rect.Rows < 1 || options.TileBytes < 4) {
        flags.Fail("the rectangle and the tile size must not be empty");
    }
    return options;
}

// Incompressible filler behind a JPEG start-of-image marker.
std::vector<char> TileBody(int bytes) {
    std::vector<char> body(static_cast<size_t>(bytes));
    // The start value is fixed, so every run writes the same bytes. It must not be zero: the
    // shifts and XORs below would then yield only zeros.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& c : body) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
    }
    const unsigned char marker[] = {0xFF, 0xD8, 0xFF, 0xE0};
    for (size_t i = 0; i < sizeof marker; ++i) {
        body[i] = static_cast<char>(marker[i]);
    }
    return body;
}

// Replaces an existing file. A failed open also ends in the error branch, because writing to a
// stream that did not open leaves it failed.
void WriteFile(const fs::path& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) {
        std::cerr << "tile_set_gen: cannot write " << path << "\n";
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const TOptions options = ParseOptions(argc, argv);
    const TBenchRect& rect = options.Rect;
    // Checked before anything is written, since a job is given by coordinates and must cover these
    // very tiles. With the defaults, column 26000 has its centre near longitude 105.65002, which
    // maps back to 26000.5 and truncates to 26000.
    if (!CoversExactly(CornerTileCentres(rect), rect)) {
        std::cerr << "tile_set_gen: the corner tile centres do not map back to the rectangle\n";
        return 1;
    }
    const fs::path tiles = options.Root / "www" / "tiles";
    const fs::path params = options.Root / "www" / "s";
    // Also creates the root itself, which the three lists below need in order to open.
    fs::create_directories(tiles);
    fs::create_directories(params);

    const std::string serverParams = ServerParamLine(options.Version);
    WriteFile(params / "s.txt", serverParams.data(), serverParams.size());

    // One body serves all tiles, so it is built once, outside the loop.
    const std::vector<char> body = TileBody(options.TileBytes);
    std::ofstream curlConfig(options.Root / "curl.cfg", std::ios::trunc);
    std::ofstream aria2Input(options.Root / "aria2.txt", std::ios::trunc);
    std::ofstream wrkPaths(options.Root / "wrk.txt", std::ios::trunc);
    // Column by column and northwards within each, the order in which TDownThread::Walk numbers
    // its tiles.
    for (int x = rect.MinX; x <= rect.MaxX(); ++x) {
        for (int y = rect.MinY; y <= rect.MaxY(); ++y) {
            const std::string key = TileToKey(x, y, rect.Zoom);
            WriteFile(tiles / ("h" + key + ".jpeg"), body.data(), body.size());
            // The version query belongs to the request only; the file on disk is named without it.
            const std::string path = "/tiles/h" + key + ".jpeg?g=" + options.Version;
            const std::string url = options.UrlBase + path;
            const std::string name = TileFileName(x, y);
            curlConfig << "url = \"" << url << "\"\noutput = \"" << name << "\"\n";
            // aria2c takes an indented line as an option of the URL above it, so the leading
            // spaces must stay.
            aria2Input << url << "\n  out=" << name << "\n";
            wrkPaths << path << "\n";
        }
    }
    // A stream that failed to open or write stays failed, so one check after the loop covers all
    // the earlier writes.
    if (!curlConfig || !aria2Input || !wrkPaths) {
        std::cerr << "tile_set_gen: cannot write the URL lists\n";
        return 1;
    }
    std::cout << rect.Tiles() << " tiles of " << options.TileBytes << " bytes in "
              << tiles.string() << "\n";
    return 0;
}
