/*
 * Draws a screen of tile cells as RGB pixels or as 8-bit palette indices. measure checks the sizes
 * and the tile format. walk_cells decodes each cell's tile and resolves every pixel to a palette
 * entry, and draw_screen, palette_shown and draw_cell_rows consume those entries. apply_map fills
 * the cells' tile, flip and line from map entry bytes. draw_cell_rows needs a shown_palette that
 * palette_shown built from the same screen.
 */
#include "tiles/render.h"

#include "tiles/encode.h"

#include <cstring>
#include <stdexcept>

namespace {

// Beyond this many pixels a preview is refused rather than allocated.
constexpr uint64_t max_screen_pixels = uint64_t(1) << 30;

// Gaps lie only between cells, so 3 cells of side 8 with gap 1 span 26 pixels.
uint64_t extent(uint32_t cells, uint32_t side, uint32_t gap)
{
    return cells == 0 ? 0 : uint64_t(cells) * side + uint64_t(cells - 1) * gap;
}

// The screen's width and height in pixels, after checking that it can be held.
void measure(const screen& s, uint64_t& width, uint64_t& height)
{
    width = extent(s.columns, s.side, s.gap);
    height = extent(s.rows, s.side, s.gap);
    // A side of 0 is refused, as is any picture above 2^30 pixels.
    if (s.side == 0 || width * height > max_screen_pixels || width > UINT32_MAX)
        throw std::length_error("picture of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels is too large to draw");
    if (s.cells.size() != uint64_t(s.columns) * s.rows)
        throw std::invalid_argument("expected " + std::to_string(uint64_t(s.columns) * s.rows) +
                                    " cells, got " + std::to_string(s.cells.size()));
    const tile_format& f = s.format;
    // Planar tiles must be 8x8 with 8 x planes places. Packed tiles must fill whole bytes, so side
    // 3 at 4 bits (36 bits) is refused.
    if (f.planes > 0 ? s.side != 8 || f.planes > 8 || f.places.size() != size_t(8) * f.planes
                     : (f.bits != 1 && f.bits != 2 && f.bits != 4 && f.bits != 8) ||
                           uint64_t(s.side) * s.side * f.bits % 8 != 0)
        throw std::invalid_argument("tiles of " + std::to_string(s.side) + " x " +
                                    std::to_string(s.side) + " pixels cannot be held so");
    // Only the range of each place is checked here, not repeats.
    for (uint32_t place : f.places)
        if (place >= f.places.size())
            throw std::invalid_argument("a planar place lies outside its tile");
}

// Calls put(pixel, entry) for every pixel of the cells in cell rows
// [first_row, end_row): `pixel` counted row by row from the top-left of
// first_row, `entry` the palette entry shown there, or the palette's entry
// count for any entry past the palette (black).
template <class Put>
void walk_cells(const screen& s, uint64_t width, uint32_t first_row, uint32_t end_row, Put put)
{
    const size_t n = size_t(s.side) * s.side;
    const tile_format& f = s.format;
    // 8-bit packed tiles are already one byte per pixel and are read in place.
    const bool plain = f.planes == 0 && f.bits == 8;
    const size_t tile_bytes = f.planes > 0 ? size_t(8) * f.planes : n * f.bits / 8;
    // A trailing partial tile is ignored. A cell whose tile is past the count has no tile and
    // draws as entry 0.
    const size_t tile_count = s.tiles.size() / tile_bytes;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.tiles.data());
    // The last tile decoded: neighbouring cells often show the same one.
    std::string decoded(plain ? 0 : n, '\0');
    // No tile has been decoded yet.
    uint64_t decoded_tile = UINT64_MAX;
    const uint64_t entries = s.palette.size() / 3;
    for (uint32_t cy = first_row; cy < end_row; ++cy) {
        for (uint32_t cx = 0; cx < s.columns; ++cx) {
            const shown_cell& cell = s.cells[size_t(cy) * s.columns + cx];
            const uint8_t* tile = nullptr;
            if (cell.tile < tile_count && plain) {
                tile = bytes + cell.tile * n;
            } else if (cell.tile < tile_count) {
                if (cell.tile != decoded_tile) {
                    const uint8_t* encoded = bytes + cell.tile * tile_bytes;
                    if (f.planes > 0)
                        decode_planar_into(encoded, 1, f.planes, f.places, decoded.data());
                    else
                        decode_packed_into(encoded, tile_bytes, f.bits, f.left_high,
                                           decoded.data());
                    decoded_tile = cell.tile;
                }
                tile = reinterpret_cast<const uint8_t*>(decoded.data());
            }
            const uint64_t first = uint64_t(cell.line) * s.line_colours;
            for (uint32_t r = 0; r < s.side; ++r) {
                // Each cell row and column advances by side plus gap.
                const uint64_t y = uint64_t(cy - first_row) * (s.side + s.gap) + r;
                const uint64_t row = y * width + uint64_t(cx) * (s.side + s.gap);
                const uint32_t source_row = cell.flip & 2 ? s.side - 1 - r : r;
                for (uint32_t c = 0; c < s.side; ++c) {
                    const uint32_t source_column = cell.flip & 1 ? s.side - 1 - c : c;
                    const uint32_t colour = tile ? tile[source_row * s.side + source_column] : 0;
                    const uint64_t entry =
                        colour == 0 && (s.transparent_zero || !tile) ? 0 : first + colour;
                    put(row + c, entry < entries ? entry : entries);
                }
            }
        }
    }
}

} // namespace

void apply_map(const map_entries& map, std::vector<shown_cell>& cells)
{
    // The data must hold exactly one entry of 1 to 4 bytes per cell.
    if (map.size < 1 || map.size > 4 || map.data.size() / size_t(map.size) != cells.size() ||
        map.data.size() % size_t(map.size) != 0)
        throw std::invalid_argument("expected " + std::to_string(cells.size()) +
                                    " map entries of " + std::to_string(map.size) + " bytes, got " +
                                    std::to_string(map.data.size()) + " bytes");
    // Below this a modulo and a base cannot overflow 64 bits together.
    constexpr uint64_t limit = uint64_t(1) << 40;
    if (map.tile_modulo >= limit || map.base >= int64_t(limit) || map.base <= -int64_t(limit))
        throw std::invalid_argument("tile_modulo or base out of range");
    const auto* p = reinterpret_cast<const uint8_t*>(map.data.data());
    const auto modulo = int64_t(map.tile_modulo);
    for (shown_cell& cell : cells) {
        uint64_t entry = 0;
        for (int b = 0; b < map.size; ++b)
            entry = entry << 8 | p[map.big_endian ? b : map.size - 1 - b];
        p += map.size;
        // A factor of 0 leaves that field of the cell unchanged.
        if (map.tile) {
            // For example, entry 5 with tile factor 1, modulo 1024 and base 16 gives (5 - 16) %
            // 1024 = -11, which the wrap turns into 1013.
            int64_t number = int64_t(entry / map.tile);
            if (modulo) {
                number = (number % modulo - map.base) % modulo;
                number += number < 0 ? modulo : 0;
            } else {
                number -= map.base;
            }
            // Numbers outside the uint32_t range become UINT32_MAX.
            cell.tile = number < 0 || number > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(number);
        }
        // The field's lowest bit, found by dividing by its factor, is the flip.
        if (map.hflip)
            cell.flip = uint8_t((cell.flip & ~1) | (entry / map.hflip % 2));
        if (map.vflip)
            cell.flip = uint8_t((cell.flip & ~2) | (entry / map.vflip % 2) << 1);
        if (map.line) {
            // A nonzero `lines` wraps the line. The result is capped at 255.
            const uint64_t line = map.lines ? entry / map.line % map.lines : entry / map.line;
            cell.line = line > 255 ? 255 : uint32_t(line);
        }
    }
}

std::string draw_screen(const screen& s)
{
    uint64_t width, height;
    measure(s, width, height);
    // Three bytes per pixel.
    std::string out(size_t(width * height) * 3, '\0');
    // The whole picture is filled with the gap colour first. The cells then overwrite their own
    // pixels, leaving only the gaps.
    for (uint64_t i = 0; s.gap && i < width * height; ++i)
        for (int c = 0; c < 3; ++c)
            out[size_t(i) * 3 + c] = char(s.gap_colour[c]);
    const uint64_t entries = s.palette.size() / 3;
    walk_cells(s, width, 0, s.rows, [&](uint64_t pixel, uint64_t entry) {
        char* rgb = out.data() + size_t(pixel) * 3;
        // Entries past the palette are drawn black.
        if (entry < entries)
            std::memcpy(rgb, s.palette.data() + size_t(entry) * 3, 3);
        else
            rgb[0] = rgb[1] = rgb[2] = '\0';
    });
    return out;
}

// One entry more than the palette, to record black for entries past it.
bool palette_shown(const screen& s, shown_palette& palette)
{
    uint64_t width, height;
    measure(s, width, height);
    const uint64_t entries = s.palette.size() / 3;
    std::vector<uint8_t> shown(size_t(entries) + 1, 0);
    walk_cells(s, width, 0, s.rows, [&](uint64_t, uint64_t entry) { shown[size_t(entry)] = 1; });
    palette.colours.clear();
    palette.index_of.assign(shown.size(), 0);
    // The gap colour takes index 0, so shown entries start at 1.
    if (s.gap) // index 0
        palette.colours.assign(reinterpret_cast<const char*>(s.gap_colour), 3);
    for (size_t entry = 0; entry < shown.size(); ++entry) {
        if (!shown[entry])
            continue;
        // Each shown entry gets its own index even if its RGB repeats another. A 257th fails and
        // leaves both outputs empty.
        if (palette.colours.size() == 3 * 256) {
            palette.colours.clear();
            palette.index_of.clear();
            return false;
        }
        palette.index_of[entry] = uint8_t(palette.colours.size() / 3);
        if (entry < entries)
            palette.colours.append(s.palette.data() + entry * 3, 3);
        else
            palette.colours.append(3, '\0');
    }
    return true;
}

void draw_cell_rows(const screen& s, const shown_palette& palette, uint32_t first_row,
                    uint32_t end_row, uint8_t* out)
{
    uint64_t width, height;
    measure(s, width, height);
    if (first_row >= end_row || end_row > s.rows ||
        palette.index_of.size() != s.palette.size() / 3 + 1)
        throw std::invalid_argument("no such cell rows, or a palette of another screen");
    // Each cell row adds side + gap pixel rows, except the screen's last row, which has no gap
    // below it. Two rows of side 8 with gap 1 ending at the last row give 17.
    const uint64_t rows =
        uint64_t(end_row - first_row) * (s.side + s.gap) - (end_row == s.rows ? s.gap : 0);
    // `out` must hold rows x width bytes. Without a gap, every byte is overwritten afterwards.
    std::memset(out, 0, size_t(rows * width)); // the gap, index 0
    walk_cells(s, width, first_row, end_row, [&](uint64_t pixel, uint64_t entry) {
        out[size_t(pixel)] = palette.index_of[size_t(entry)];
    });
}
