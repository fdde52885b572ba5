#pragma once
// Drawing decoded tiles and maps as the hardware shows them: for previews of
// what a converter wrote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct shown_cell {
    uint32_t tile = 0; // from 0; a number past the tiles shows the backdrop
    uint8_t flip = 0;  // bit 0 left-right, bit 1 top-bottom
    uint32_t line = 0;
};

struct screen {
    std::string tiles; // colours of each tile, side x side, row by row
    uint32_t side = 8;
    uint32_t columns = 0, rows = 0;
    std::vector<shown_cell> cells; // columns x rows, rows from the top
    std::string palette;           // red, green, blue per entry, line after line
    uint32_t line_colours = 16;
    // Colour 0 of every line shows entry 0, the backdrop, as the hardware does.
    bool transparent_zero = false;
    uint32_t gap = 0; // pixels between cells, drawn in gap_colour
    uint8_t gap_colour[3] = {128, 128, 128};
};

// The screen as RGB, 3 bytes per pixel, (columns x side + (columns - 1) x
// gap) pixels wide. Palette entries past the palette show black. Throws
// std::length_error for a screen too large to hold.
std::string draw_screen(const screen& s);
