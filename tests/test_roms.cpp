// The example ROMs in examples/rom/, each built by its build.sh from a
// picture that the test draws, run in emulator cores from Debian (the
// libretro-* packages): the frame that a core shows must be the picture,
// pixel for pixel over the picture's area, at the hardware's colour
// precision.
//
// What a core adds to the hardware's colours is written below as an exact
// mapping per core, found once by running it on these ROMs; nothing is
// compared with a threshold:
//   - mGBA and Gambatte hand over RGB565 frames whose 6-bit green is the
//     5-bit value doubled (g6 = g5 << 1); bsnes-mercury and Nestopia hand
//     over XRGB8888. The frontend widens 5 and 6 bits to 8 by repeating
//     their top bits, so a 15-bit colour shows as widen5(r), widen6(g << 1),
//     widen5(b) on mGBA and Gambatte and as widen5 of each channel on bsnes.
//   - DMG shades 0-3 are greys of 15-bit colours, shown as above: 31, 20,
//     10, 0 on Gambatte with colourisation off, 31, 21, 10, 0 on mGBA's
//     "Grayscale" palette.
//   - NES: the ROM's fixed palette of colour indices (examples/rom/nes/
//     main.s), each shown as Nestopia's "cxa2025as" palette has it.
//   - bsnes-mercury draws every line at 512 pixels: each picture pixel is
//     two equal frame pixels.
//   - Nestopia shows all 240 lines with its overscan masks off.
// The frames start at the picture's top left corner: the ROMs put it there
// (the SNES one scrolls by -1 line, since the SNES does not show background
// line 0).
//
// The cores run in a child process (libretro_runner, see
// support/libretro_frontend.h), without the test launcher: valgrind would take
// minutes per frame, and the cores are not the program under test. The
// program converts the pictures inside build.sh, without the launcher too;
// the converter tests cover it under valgrind. A core that cannot start, or a
// build that fails, fails the test with its reason.

#include "consoles.h"
#include "rom_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The ROM's fixed palette ($3F00-$3F0F), as examples/rom/nes/main.s sets it,
// and the colours Nestopia shows for those indices.
const uint8_t nes_rom_palette[16] = {0x0F, 0x00, 0x10, 0x30, 0x0F, 0x06, 0x16, 0x26,
                                     0x0F, 0x09, 0x1A, 0x2A, 0x0F, 0x02, 0x12, 0x22};
rgb nestopia_cxa2025as(rgb hw)
{
    switch (hw[0]) {
    case 0x0F: return {0x00, 0x00, 0x00};
    case 0x00: return {0x58, 0x58, 0x58};
    case 0x10: return {0xA1, 0xA1, 0xA1};
    case 0x30: return {0xFF, 0xFF, 0xFF};
    case 0x06: return {0x7A, 0x08, 0x00};
    case 0x16: return {0xD2, 0x2C, 0x00};
    case 0x26: return {0xFE, 0x77, 0x3C};
    case 0x09: return {0x09, 0x39, 0x00};
    case 0x1A: return {0x00, 0x7D, 0x06};
    case 0x2A: return {0x3A, 0xD5, 0x4A};
    case 0x02: return {0x00, 0x13, 0x9B};
    case 0x12: return {0x15, 0x3C, 0xFE};
    case 0x22: return {0x5E, 0x89, 0xFE};
    }
    throw std::logic_error("NES colour outside the ROM's palette");
}

// A target: a folder of examples/rom/ and what the hardware does with a
// picture's palette indices.
struct target {
    std::string title = {};
    std::string dir = {};
    std::vector<std::string> options = {}; // for the converter, through build.sh
    std::string rom = {};                  // the ROM's extension
    unsigned screen_columns = 0, screen_rows = 0;
    int colours = 0; // per palette line
    int lines = 0;
    bool area_lines = false; // NES: one palette line per 16x16 pixels
    // The picture's colour at palette index i as the hardware holds it.
    std::function<rgb(const png_picture&, int)> hardware = {};
    std::vector<core> cores = {};
};

// 15-bit colours; where colour 0 is transparent, every line's colour 0 shows
// the backdrop, entry 0.
std::function<rgb(const png_picture&, int)> bgr15(const console_facts& c)
{
    const int colours = c.colours;
    const bool transparent_zero = c.transparent_zero;
    return [=](const png_picture& p, int i) {
        return top5(p, transparent_zero && i % colours == 0 ? 0 : i);
    };
}

rgb nes_colour(const png_picture&, int i)
{
    return {nes_rom_palette[i % 4 == 0 ? 0 : i], 0, 0};
}

const std::vector<target>& targets()
{
    static const std::vector<target> all = [] {
        const core bsnes{
            .name = "bsnes_mercury_accuracy",
            .options = {{"bsnes_gamma_ramp", "disabled"}, {"bsnes_crop_overscan", "disabled"}},
            .shown = xrgb8888_widened,
            .x_scale = 2};
        const core nestopia{.name = "nestopia",
                            .options = {{"nestopia_palette", "cxa2025as"},
                                        {"nestopia_overscan_v", "disabled"},
                                        {"nestopia_overscan_h", "disabled"},
                                        {"nestopia_blargg_ntsc_filter", "disabled"}},
                            .shown = nestopia_cxa2025as};
        std::vector<target> t;
        t.push_back({.title = "GameBoyDmg",
                     .dir = "gameboy-dmg",
                     .rom = "gb",
                     .screen_columns = 20,
                     .screen_rows = 18,
                     .colours = console("gameboy_dmg").colours,
                     .lines = console("gameboy_dmg").lines,
                     .hardware = dmg_shade,
                     .cores = {gambatte_dmg(), mgba_dmg()}});
        t.push_back({.title = "GameBoyColor",
                     .dir = "gameboy-color",
                     .rom = "gbc",
                     .screen_columns = 20,
                     .screen_rows = 18,
                     .colours = console("gameboy_cgb").colours,
                     .lines = console("gameboy_cgb").lines,
                     .hardware = bgr15(console("gameboy_cgb")),
                     .cores = {gambatte_cgb(), mgba()}});
        t.push_back({.title = "Nes",
                     .dir = "nes",
                     .rom = "nes",
                     .screen_columns = 32,
                     .screen_rows = 30,
                     .colours = console("nes").colours,
                     .lines = console("nes").lines,
                     .area_lines = true,
                     .hardware = nes_colour,
                     .cores = {nestopia}});
        for (int bpp : {4, 2})
            t.push_back({.title = "Snes" + std::to_string(bpp) + "bpp",
                         .dir = "snes",
                         .options = {"bpp=" + std::to_string(bpp)},
                         .rom = "sfc",
                         .screen_columns = 32,
                         .screen_rows = 28,
                         .colours = console("snes_" + std::to_string(bpp) + "bpp").colours,
                         .lines = console("snes_" + std::to_string(bpp) + "bpp").lines,
                         .hardware = bgr15(console("snes_" + std::to_string(bpp) + "bpp")),
                         .cores = {bsnes}});
        t.push_back({.title = "Gba",
                     .dir = "gba",
                     .rom = "gba",
                     .screen_columns = 30,
                     .screen_rows = 20,
                     .colours = console("gba").colours,
                     .lines = console("gba").lines,
                     .hardware = bgr15(console("gba")),
                     .cores = {mgba()}});
        return t;
    }();
    return all;
}

// A palette for every index the target has, its colours told apart at 5 bits
// a channel (the DMG: four colours of four different shades, not in order).
std::vector<uint8_t> distinct_palette(const target& t, std::mt19937& rng)
{
    if (t.dir == "gameboy-dmg")
        return {200, 60, 60, 250, 240, 160, 10, 30, 90, 90, 190, 120}; // shades 2 0 3 1
    return distinct_colours(size_t(t.colours * t.lines), rng);
}

using tile = std::array<uint8_t, 64>; // colours 0 to colours-1, row by row

// Draws `cell` (a tile, mirrored by bits 0 (left-right) and 1 (top-bottom))
// at tile position (cx, cy) on palette line `line`.
void draw(png_picture& p, const target& t, unsigned cx, unsigned cy, const tile& cell, int flip,
          int line)
{
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x) {
            const unsigned sx = flip & 1 ? 7 - x : x, sy = flip & 2 ? 7 - y : y;
            p.indices[(cy * 8 + y) * p.width + cx * 8 + x] =
                uint8_t(line * t.colours + cell[sy * 8 + sx]);
        }
}

png_picture blank_picture(const target& t, unsigned columns, unsigned rows, std::mt19937& rng)
{
    png_picture p;
    p.width = columns * 8;
    p.height = rows * 8;
    p.palette = distinct_palette(t, rng);
    p.indices.resize(size_t(p.width) * p.height);
    return p;
}

// The palette line of the cell at (cx, cy): the NES gives one to 16x16 pixels.
int cell_line(const target& t, unsigned cx, unsigned cy, unsigned columns,
              const std::vector<int>& lines)
{
    if (t.area_lines)
        return lines[(cy / 2) * ((columns + 1) / 2) + cx / 2];
    return lines[cy * columns + cx];
}

// Cells drawn from a few random tiles, each mirrored at random and on a
// random palette line; one tile is all colour 0.
png_picture random_picture(const target& t, unsigned columns, unsigned rows, uint32_t seed)
{
    std::mt19937 rng(seed);
    png_picture p = blank_picture(t, columns, rows, rng);
    std::vector<tile> tiles(24);
    for (size_t n = 1; n < tiles.size(); ++n)
        for (uint8_t& c : tiles[n])
            c = uint8_t(rng() % unsigned(t.colours));
    std::vector<int> lines(columns * rows);
    for (int& line : lines)
        line = int(rng() % unsigned(t.lines));
    for (unsigned cy = 0; cy < rows; ++cy)
        for (unsigned cx = 0; cx < columns; ++cx)
            draw(p, t, cx, cy, tiles[rng() % tiles.size()], int(rng() % 4),
                 cell_line(t, cx, cy, columns, lines));
    return p;
}

// 8x8 cells of one tile that holds every colour: cell k is on palette line k
// modulo the lines (the NES: 16x16 area k), each line in the four
// mirrorings.
png_picture every_slot_picture(const target& t)
{
    std::mt19937 rng(7);
    const unsigned columns = 8, rows = 8;
    png_picture p = blank_picture(t, columns, rows, rng);
    tile cell;
    for (int i = 0; i < 64; ++i)
        cell[size_t(i)] = uint8_t((i + i / 8) % t.colours);
    std::vector<int> lines(columns * rows);
    for (size_t k = 0; k < lines.size(); ++k)
        lines[k] = int(k) % t.lines;
    for (unsigned cy = 0; cy < rows; ++cy)
        for (unsigned cx = 0; cx < columns; ++cx)
            draw(p, t, cx, cy, cell, int((cy * columns + cx) / unsigned(t.lines)) % 4,
                 cell_line(t, cx, cy, columns, lines));
    return p;
}

struct rom_case {
    size_t target;
    std::string picture; // "Random", "RandomSmall", "EverySlot"
};

void PrintTo(const rom_case& c, std::ostream* os)
{
    *os << targets()[c.target].title << " " << c.picture;
}

class Rom : public ::testing::TestWithParam<rom_case> {};

TEST_P(Rom, ShowsThePicture)
{
    const target& t = targets()[GetParam().target];
    const std::string& kind = GetParam().picture;
    const uint32_t seed = uint32_t(GetParam().target * 10 + kind.size());
    const png_picture picture = kind == "Random"
                                    ? random_picture(t, t.screen_columns, t.screen_rows, seed)
                                : kind == "RandomSmall" ? random_picture(t, 13, 7, seed)
                                                        : every_slot_picture(t);

    temp_dir dir;
    write_png(dir.file("pic.png"), picture);
    const run_result built = build_rom(t.dir, dir.file("pic.png"), dir.file("out"), t.options);
    ASSERT_EQ(built.status, 0) << "build.sh failed:\n" << built.out << built.err;
    // The pictures fit the hardware: the converter has nothing to warn about.
    EXPECT_EQ(built.err.find("warning"), std::string::npos) << built.err;

    const std::string rom = dir.file("out/pic." + t.rom);
    for (const core& c : t.cores) {
        SCOPED_TRACE(c.name);
        // The picture's area of the screen, from its top left corner.
        const screen_layout layout{.frame_width = t.screen_columns * 8 * c.x_scale,
                                   .frame_height = t.screen_rows * 8,
                                   .sx = c.x_scale};
        const auto expected = [&](unsigned x, unsigned y) {
            const int index = picture.indices[y * picture.width + x];
            return expected_pixel{index, c.shown(t.hardware(picture, index))};
        };
        EXPECT_EQ(core_shows(c, rom, layout, picture.width, picture.height, expected,
                             "rom-" + t.title + "-" + kind + "-" + c.name + ".ppm"),
                  "");
    }
}

std::vector<rom_case> rom_cases()
{
    std::vector<rom_case> cases;
    for (size_t n = 0; n < targets().size(); ++n)
        for (const char* picture : {"Random", "RandomSmall", "EverySlot"})
            cases.push_back({n, picture});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Examples, Rom, ::testing::ValuesIn(rom_cases()),
                         [](const ::testing::TestParamInfo<rom_case>& info) {
                             return targets()[info.param.target].title + "_" + info.param.picture;
                         });

} // namespace
