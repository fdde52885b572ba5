/*
 * Draws a grid of tiles as RGB. The size is first checked and computed from cells, side and gap,
 * and the whole picture is painted in the gap colour. Each cell's square is then overwritten pixel
 * by pixel from its tile, mirrored by its flip bits and mapped through its line into the palette.
 */
#include "render.h"

#include <stdexcept>

namespace {

// Beyond this many pixels a preview is refused rather than allocated.
constexpr uint64_t max_screen_pixels = uint64_t(1) << 30;

uint64_t extent(uint32_t cells, uint32_t side, uint32_t gap)
{
    // Three cells of side 8 with gap 1 give 24 + 2 = 26 pixels; zero cells give 0.
    return cells == 0 ? 0 : uint64_t(cells) * side + uint64_t(cells - 1) * gap;
}

} // namespace

std::string draw_screen(const screen& s)
{
    const uint64_t width = extent(s.columns, s.side, s.gap);
    const uint64_t height = extent(s.rows, s.side, s.gap);
    if (s.side == 0 || width * height > max_screen_pixels || width > UINT32_MAX)
        throw std::length_error("picture of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels is too large to draw");
    if (s.cells.size() != uint64_t(s.columns) * s.rows)
        throw std::invalid_argument("expected " + std::to_string(uint64_t(s.columns) * s.rows) +
                                    " cells, got " + std::to_string(s.cells.size()));
    const size_t n = size_t(s.side) * s.side;
    // Trailing bytes that don't make a whole tile are ignored.
    const size_t tile_count = s.tiles.size() / n;
    const size_t entries = s.palette.size() / 3;
    std::string out(size_t(width * height) * 3, '\0');
    // Cells later overwrite their squares, so only the gaps keep this colour.
    for (uint64_t i = 0; s.gap && i < width * height; ++i)
        for (int c = 0; c < 3; ++c)
            out[size_t(i) * 3 + c] = char(s.gap_colour[c]);

    auto colour_of = [&](uint64_t entry, char* pixel) {
        for (int c = 0; c < 3; ++c)
            pixel[c] = entry < entries ? s.palette[size_t(entry) * 3 + c] : '\0';
    };
    for (uint32_t cy = 0; cy < s.rows; ++cy) {
        for (uint32_t cx = 0; cx < s.columns; ++cx) {
            const shown_cell& cell = s.cells[size_t(cy) * s.columns + cx];
            // A tile number past the tiles leaves a null tile, whose pixels all read as colour 0
            // and so show entry 0.
            const uint8_t* tile = cell.tile < tile_count
                                      ? reinterpret_cast<const uint8_t*>(s.tiles.data()) + cell.tile * n
                                      : nullptr;
            for (uint32_t r = 0; r < s.side; ++r) {
                const uint64_t y = uint64_t(cy) * (s.side + s.gap) + r;
                char* row = out.data() + size_t((y * width + uint64_t(cx) * (s.side + s.gap)) * 3);
                const uint32_t source_row = cell.flip & 2 ? s.side - 1 - r : r;
                for (uint32_t c = 0; c < s.side; ++c) {
                    const uint32_t source_column = cell.flip & 1 ? s.side - 1 - c : c;
                    const uint32_t colour = tile ? tile[source_row * s.side + source_column] : 0;
                    const uint64_t entry = colour == 0 && (s.transparent_zero || !tile)
                                               ? 0
                                               : uint64_t(cell.line) * s.line_colours + colour;
                    colour_of(entry, row + size_t(c) * 3);
                }
            }
        }
    }
    return out;
}
