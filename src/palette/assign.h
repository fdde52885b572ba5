#pragma once
// Truecolour pictures made paletted: each area's colours, at the hardware's
// precision, packed into the fewest palette lines, and every pixel given the
// index line x colours per line + slot that converters expect.

#include "png/picture.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// What a converter declares about its palettes.
struct palette_structure {
    int lines = 1;          // palette lines the hardware has
    int line_colours = 16;  // colours per line, slot 0 included
    bool transparent_zero = true; // slot 0 of every line shows through
    uint32_t area = 8;      // side of the square that shares one line
    bool flips = true;      // tiles may mirror: repeats merge mirrored too
    int first_line = 0;     // lines before it are left to other graphics
};

// The hardware colour of each distinct opaque colour of the picture (packed
// 0xRRGGBB): two colours the hardware shows alike have the same key.
using colour_keys = std::unordered_map<uint32_t, uint32_t>;

// The distinct colours of the picture's opaque pixels, ascending, as 0xRRGGBB.
// Where colour 0 is drawn, transparent pixels count as black. For a
// paletted picture, the colours its indices stand for.
std::vector<uint32_t> picture_colours(const picture& pic, const palette_structure& structure);

struct packing_report {
    bool ok = false;
    std::vector<std::string> errors; // each a line for the user
    int lines_used = 0;
    bool optimal = false;
};

// Fills pic.pixels, pic.palette and pic.num_palette from pic.rgba (which is
// then released). Nothing changes when it fails.
packing_report pack_picture(picture& pic, const palette_structure& structure,
                            const colour_keys& keys);

// The same with the palette `pinned` (0xRRGGBB, line after line, as given,
// read from `file`): each area takes the first line that holds all its
// colours. Also for a paletted picture, whose indices are then remapped by
// colour (colour 0 of each line being transparent where it is).
packing_report pin_picture(picture& pic, const palette_structure& structure,
                           const colour_keys& keys, const std::vector<uint32_t>& pinned,
                           const std::string& file);

// A paletted picture moved to the lines from structure.first_line on: its
// indices shifted, its palette preceded by that many black lines. Errors
// when an index would pass the lines the hardware has.
packing_report shift_lines(picture& pic, const palette_structure& structure);
