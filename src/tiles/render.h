#pragma once
// Drawing decoded tiles and maps as the hardware shows them: for previews of
// what a converter wrote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct shown_cell {
    uint32_t tile = 0; // from 0; a number past the tiles shows the backdrop
    uint8_t flip = 0;  // bit 0 left-right, bit 1 top-bottom
    uint32_t line = 0;
};

// How the tiles are held: one colour a byte, packed (`bits` 1, 2 or 4 a
// pixel, as encode_packed wrote them) or 8x8 planar (`planes` > 0, as
// encode_planar wrote them with `places`). A preview draws the bytes written
// as they are, each tile decoded when a cell shows it.
struct tile_format {
    int bits = 8;
    bool left_high = true;
    int planes = 0;
    std::vector<uint32_t> places;
};

// Map entries as map:encode made them, `size` bytes each: the tile number is
// (entry / tile) % tile_modulo less base (modulo tile_modulo; 0: no cut),
// each flip (entry / flip) % 2, the line (entry / line) % lines (0: no cut).
// A factor of 0 says the entries hold no such field.
struct map_entries {
    std::string_view data;
    int size = 2;
    bool big_endian = false;
    uint64_t tile = 1, tile_modulo = 0;
    int64_t base = 0;
    uint64_t hflip = 0, vflip = 0, line = 0, lines = 0;
};

// The tiles and the palette are borrowed: the caller keeps them alive while
// drawing, so a preview copies neither.
struct screen {
    std::string_view tiles; // each tile's side x side colours, row by row, in `format`
    tile_format format;
    uint32_t side = 8;
    uint32_t columns = 0, rows = 0;
    std::vector<shown_cell> cells; // columns x rows, rows from the top
    std::string_view palette;      // red, green, blue per entry, line after line
    uint32_t line_colours = 16;
    // Colour 0 of every line shows entry 0, the backdrop, as the hardware does.
    bool transparent_zero = false;
    uint32_t gap = 0; // pixels between cells, drawn in gap_colour
    uint8_t gap_colour[3] = {128, 128, 128};
};

// Sets in each of `cells` (one per entry) the fields that `map` holds.
// Throws std::invalid_argument when the entries are not one per cell.
void apply_map(const map_entries& map, std::vector<shown_cell>& cells);

// The screen as RGB, 3 bytes per pixel, (columns x side + (columns - 1) x
// gap) pixels wide. Palette entries past the palette show black. Throws
// std::length_error for a screen too large to hold.
std::string draw_screen(const screen& s);

// The palette of the screen as indices: the gap colour first when there is
// a gap, then each entry the screen shows in palette order, black for
// entries past the palette last.
struct shown_palette {
    std::string colours;           // 3 bytes per entry
    std::vector<uint8_t> index_of; // per palette entry and one past: its index
};

// Finds the entries the screen shows; false, with `palette` empty, when they
// are more than 256. Throws as draw_screen does.
bool palette_shown(const screen& s, shown_palette& palette);

// The pixel rows of cell rows [first_row, end_row), with the gap below each
// but the screen's last, as indices into `palette` (from palette_shown), one
// byte a pixel, into `out`. A large screen is drawn a band at a time.
void draw_cell_rows(const screen& s, const shown_palette& palette, uint32_t first_row,
                    uint32_t end_row, uint8_t* out);
