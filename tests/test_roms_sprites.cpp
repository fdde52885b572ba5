// The sprite example ROMs (examples/rom/*-sprites/): a sprite sheet that the
// test draws is converted with sprites=WxH by the ROM's build.sh, the ROM
// walks one frame's items from the converted frame table and puts its
// sprites in OAM around a fixed pivot, and the screen that the core shows
// must be that frame of the sheet, pixel for pixel, with the backdrop
// everywhere else.
//
// Colours are compared exactly through the cores' mapping (support/
// rom_screen.h), as in test_roms.cpp; nothing is compared with a threshold.
// The ROMs give the backdrop the sheet's colour 0, so every transparent
// pixel (colour 0 of any palette line) shows entry 0. A core that cannot
// start, or a build that fails, fails the test with its reason.

#include "rom_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// What the written items use: flips and palette lines, so that a sheet is
// known to exercise them.
struct item_use {
    int hflips = 0, vflips = 0;
    std::set<int> lines;
    int high_tiles = 0; // tiles 256 and up
};

unsigned le16(const std::string& data, size_t at)
{
    return unsigned(uint8_t(data.at(at)) | uint8_t(data.at(at + 1)) << 8);
}

// GBA items: s16 dy, s16 dx, attr0, attr1, attr2, little-endian; a dy of
// $8000 ends a frame. Adds what the frame from `at` uses.
void gba_items(const std::string& items, size_t at, item_use& use)
{
    for (; le16(items, at) != 0x8000; at += 10) {
        use.hflips += le16(items, at + 6) >> 12 & 1;
        use.vflips += le16(items, at + 6) >> 13 & 1;
        use.lines.insert(int(le16(items, at + 8) >> 12));
        use.high_tiles += (le16(items, at + 8) & 0x3ff) >= 256;
    }
}

// GBDK items: dy, dx, tile, attributes (palette in bit 4 on the DMG, in
// bits 0-2 on the Color, with the tile bank in bit 3); a dy of $80 ends a
// frame.
void gbdk_items(const std::string& items, size_t at, item_use& use)
{
    for (; uint8_t(items.at(at)) != 0x80; at += 4) {
        const unsigned attributes = uint8_t(items.at(at + 3));
        use.hflips += attributes >> 5 & 1;
        use.vflips += attributes >> 6 & 1;
        use.lines.insert(int((attributes & 7) + (attributes >> 4 & 1)));
        use.high_tiles += attributes >> 3 & 1;
    }
}

// A ROM of examples/rom/ and the screen it shows the frame on.
struct target {
    std::string title = {};
    std::string dir = {};
    std::string rom = {}; // the ROM's extension
    unsigned screen_width = 0, screen_height = 0;
    int pivot_x = 0, pivot_y = 0; // where the ROM puts the frame's pivot
    int colours = 0;              // per palette line
    int lines = 0;
    void (*items)(const std::string&, size_t, item_use&) = nullptr;
    std::vector<uint8_t> (*palette)(std::mt19937&) = nullptr; // the sheet's
    // A sheet entry as the hardware holds it: 15-bit colour, or a DMG shade.
    rgb (*hardware)(const png_picture& sheet, int entry) = nullptr;
    std::vector<core> cores = {};
};

// 256 colours, told apart at 5 bits a channel.
std::vector<uint8_t> distinct_palette(std::mt19937& rng)
{
    return distinct_colours(256, rng);
}

// Entry 0 (the backdrop) white; each line's colours 1-3 the other shades,
// in orders that differ from line to line.
std::vector<uint8_t> dmg_palette(std::mt19937&)
{
    // Greys of shade 0 to 3, and per entry its shade.
    const uint8_t grey[4] = {230, 160, 90, 20};
    const int shades[8] = {0, 2, 3, 1, 0, 3, 1, 2};
    std::vector<uint8_t> palette;
    for (int shade : shades)
        palette.insert(palette.end(), 3, grey[shade]);
    return palette;
}

const target gba{.title = "Gba",
                 .dir = "gba-sprites",
                 .rom = "gba",
                 .screen_width = 240,
                 .screen_height = 160,
                 .pivot_x = 120,
                 .pivot_y = 80,
                 .colours = 16,
                 .lines = 16,
                 .items = gba_items,
                 .palette = distinct_palette,
                 .hardware = top5,
                 .cores = {mgba()}};

// Both Game Boy models: the same screen, the ROMs' pivot in its middle,
// four colours a line and GBDK items.
target game_boy(target t)
{
    t.screen_width = 160;
    t.screen_height = 144;
    t.pivot_x = 80;
    t.pivot_y = 72;
    t.colours = 4;
    t.items = gbdk_items;
    return t;
}

const target gbc = game_boy({.title = "GameBoyColor",
                             .dir = "gameboy-color-sprites",
                             .rom = "gbc",
                             .lines = 8,
                             .palette = distinct_palette,
                             .hardware = top5,
                             .cores = {gambatte_cgb(), mgba()}});

const target dmg = game_boy({.title = "GameBoyDmg",
                             .dir = "gameboy-dmg-sprites",
                             .rom = "gb",
                             .lines = 2,
                             .palette = dmg_palette,
                             .hardware = dmg_shade,
                             .cores = {gambatte_dmg(), mgba_dmg()}});

// How each frame of a sheet is drawn: its own random shape, or a mirror of
// an earlier frame's shape (bit 0 left-right, bit 1 top-bottom), on one
// palette line (modulo the target's lines).
struct frame_recipe {
    int mirror_of = -1; // -1: a new shape
    int flip = 0;
    int line = 0;
    bool empty = false;
};

// Shapes of boxes, each exactly one sprite size with opaque corners and
// alone in a cell: one sprite covers a box best, placed only there, and no
// sprite reaches across two cells. Mirrored frames then must use the flip
// bits.
struct box_rules {
    std::vector<std::array<unsigned, 2>> sizes;
    unsigned cell_width = 0, cell_height = 0; // each holds a box shifted by up to 7
};

struct sheet_case {
    std::string name;
    const target* on;
    unsigned frame_width, frame_height; // given to the converter as sprites=WxH
    unsigned columns;                   // frames per sheet row
    std::vector<frame_recipe> frames;
    // Given to the converter as pivot=X,Y; without it the converter takes
    // the frame's centre.
    std::optional<std::array<int, 2>> pivot = {};
    std::vector<std::string> options = {}; // more for the converter, through build.sh
    // No sprites= option: build.sh takes the whole sheet as one frame, as
    // `make roms` does with a background picture.
    bool whole_sheet = false;
    // Without boxes, shapes of overlapping rectangles, which the converter
    // cuts as it finds best.
    box_rules boxes = {};
    std::vector<unsigned> shown = {}; // the frames the ROM is built for; empty: all
    bool past_256 = false;            // some sprites show tiles 256 and up
};

// The options that build.sh hands to the converter.
std::vector<std::string> converter_options(const sheet_case& c)
{
    std::vector<std::string> options;
    if (!c.whole_sheet)
        options.push_back("sprites=" + std::to_string(c.frame_width) + "x" +
                          std::to_string(c.frame_height));
    if (c.pivot)
        options.push_back("pivot=" + std::to_string((*c.pivot)[0]) + "," +
                          std::to_string((*c.pivot)[1]));
    options.insert(options.end(), c.options.begin(), c.options.end());
    return options;
}

std::array<int, 2> pivot(const sheet_case& c)
{
    return c.pivot.value_or(std::array{int(c.frame_width / 2), int(c.frame_height / 2)});
}

void PrintTo(const sheet_case& c, std::ostream* os)
{
    *os << c.on->title << " " << c.name;
}

// Mirrored repeats on other lines share tiles through the flip bits; a
// frame without an opaque pixel has an empty item list.
const std::vector<frame_recipe> mirrored_frames = {
    {.line = 2}, {.mirror_of = 0, .flip = 1, .line = 5},  {.mirror_of = 0, .flip = 2, .line = 9},
    {.line = 0}, {.mirror_of = 3, .flip = 3, .line = 15}, {.empty = true},
};

// Frames of new shapes only, on every line in turn.
std::vector<frame_recipe> new_frames(int count)
{
    std::vector<frame_recipe> frames;
    for (int f = 0; f < count; ++f)
        frames.push_back({.line = f});
    return frames;
}

const box_rules gba_boxes{
    .sizes = {{8, 8}, {16, 16}, {32, 32}, {16, 8}, {32, 8}, {32, 16}, {8, 16}, {8, 32}, {16, 32}},
    .cell_width = 72, // past the 64 pixels of the largest sprite
    .cell_height = 72};

std::vector<sheet_case> all_cases()
{
    std::vector<sheet_case> cases = {
        {.name = "Boxes",
         .on = &gba,
         .frame_width = 224,
         .frame_height = 112,
         .columns = 3,
         .frames = mirrored_frames,
         .boxes = gba_boxes},
        {.name = "Shapes120x88",
         .on = &gba,
         .frame_width = 120,
         .frame_height = 88,
         .columns = 4,
         .frames = mirrored_frames},
        // A pivot left of and below the frame: the items' offsets are all
        // positive in x and negative in y.
        {.name = "PivotOutside",
         .on = &gba,
         .frame_width = 72,
         .frame_height = 56,
         .columns = 3,
         .frames = mirrored_frames,
         .pivot = {{-30, 70}}},
        {.name = "WholeSheet",
         .on = &gba,
         .frame_width = 100,
         .frame_height = 60,
         .columns = 1,
         .frames = {{.line = 7}},
         .whole_sheet = true},
        // More than 256 tiles: the Color's second VRAM bank.
        {.name = "Bank1",
         .on = &gbc,
         .frame_width = 48,
         .frame_height = 48,
         .columns = 5,
         .frames = new_frames(15),
         .options = {"sprite_size=8x16"},
         .shown = {0, 14},
         .past_256 = true},
    };
    // Both Game Boy models take the same sheets.
    for (const target* on : {&gbc, &dmg}) {
        const std::vector<sheet_case> both = {
            {.name = "Boxes",
             .on = on,
             .frame_width = 64,
             .frame_height = 48,
             .columns = 3,
             .frames = mirrored_frames,
             .boxes = {.sizes = {{8, 8}}, .cell_width = 24, .cell_height = 24}},
            {.name = "TallBoxes",
             .on = on,
             .frame_width = 64,
             .frame_height = 64,
             .columns = 3,
             .frames = mirrored_frames,
             .options = {"sprite_size=8x16"},
             .boxes = {.sizes = {{8, 16}}, .cell_width = 24, .cell_height = 32}},
            // Sprites that overlap; the deltas between items run both ways.
            {.name = "Shapes40x32",
             .on = on,
             .frame_width = 40,
             .frame_height = 32,
             .columns = 2,
             .frames = mirrored_frames,
             .pivot = {{20, 31}}},
            {.name = "WholeSheet",
             .on = on,
             .frame_width = 44,
             .frame_height = 36,
             .columns = 1,
             .frames = {{.line = 1}},
             .whole_sheet = true},
        };
        cases.insert(cases.end(), both.begin(), both.end());
    }
    return cases;
}

// A pixel of a shape: colour 0 (a hole) now and then.
uint8_t random_colour(int colours, std::mt19937& rng)
{
    return rng() % 6 == 0 ? 0 : uint8_t(1 + rng() % unsigned(colours - 1));
}

// A shape: a few overlapping rectangles at any pixel position.
std::vector<uint8_t> random_shape(unsigned w, unsigned h, int colours, std::mt19937& rng)
{
    std::vector<uint8_t> shape(size_t(w) * h);
    for (int n = 0; n < 4; ++n) {
        const unsigned rw = 4 + rng() % (w * 2 / 3), rh = 4 + rng() % (h * 2 / 3);
        const unsigned x0 = rng() % (w - rw), y0 = rng() % (h - rh);
        for (unsigned y = y0; y < y0 + rh; ++y)
            for (unsigned x = x0; x < x0 + rw; ++x)
                shape[y * w + x] = random_colour(colours, rng);
    }
    return shape;
}

// A shape of boxes (see box_rules); one cell in six stays empty.
std::vector<uint8_t> random_boxes(unsigned w, unsigned h, int colours, const box_rules& rules,
                                  std::mt19937& rng)
{
    unsigned span_w = 0, span_h = 0; // the largest box shifted by 7
    for (const auto& [bw, bh] : rules.sizes) {
        span_w = std::max(span_w, bw + 7);
        span_h = std::max(span_h, bh + 7);
    }
    std::vector<uint8_t> shape(size_t(w) * h);
    for (unsigned cy = 0; cy + span_h <= h; cy += rules.cell_height)
        for (unsigned cx = 0; cx + span_w <= w; cx += rules.cell_width) {
            if (rng() % 6 == 0)
                continue;
            const auto [bw, bh] = rules.sizes[rng() % rules.sizes.size()];
            const unsigned x0 = cx + rng() % 8, y0 = cy + rng() % 8;
            for (unsigned y = 0; y < bh; ++y)
                for (unsigned x = 0; x < bw; ++x) {
                    const bool corner = (x == 0 || x == bw - 1) && (y == 0 || y == bh - 1);
                    uint8_t colour = random_colour(colours, rng);
                    while (corner && colour == 0)
                        colour = random_colour(colours, rng);
                    shape[(y0 + y) * w + x0 + x] = colour;
                }
        }
    return shape;
}

png_picture draw_sheet(const sheet_case& c, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int colours = c.on->colours;
    const unsigned count = unsigned(c.frames.size());
    const unsigned rows = (count + c.columns - 1) / c.columns;
    png_picture sheet;
    sheet.width = c.columns * c.frame_width;
    sheet.height = rows * c.frame_height;
    sheet.palette = c.on->palette(rng);
    sheet.indices.resize(size_t(sheet.width) * sheet.height);
    // Transparent pixels use colour 0 of any line.
    for (uint8_t& i : sheet.indices)
        i = uint8_t(int(rng() % unsigned(c.on->lines)) * colours);
    const unsigned w = c.frame_width, h = c.frame_height;
    std::vector<std::vector<uint8_t>> shapes(count);
    for (unsigned f = 0; f < count; ++f) {
        const frame_recipe& r = c.frames[f];
        if (r.empty)
            continue;
        if (r.mirror_of >= 0)
            shapes[f] = shapes.at(size_t(r.mirror_of));
        else if (!c.boxes.sizes.empty())
            shapes[f] = random_boxes(w, h, colours, c.boxes, rng);
        else
            shapes[f] = random_shape(w, h, colours, rng);
        const int line = r.line % c.on->lines;
        const unsigned fx = f % c.columns * w, fy = f / c.columns * h;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                const unsigned sx = r.flip & 1 ? w - 1 - x : x, sy = r.flip & 2 ? h - 1 - y : y;
                const uint8_t colour = shapes[f][sy * w + sx];
                if (colour != 0)
                    sheet.indices[(fy + y) * sheet.width + fx + x] =
                        uint8_t(line * colours + colour);
            }
    }
    return sheet;
}

// The sheet's palette index that frame `f` shows at screen (x, y), or 0
// (the backdrop) outside the frame and where it is transparent.
int expected_index(const png_picture& sheet, const sheet_case& c, unsigned f, unsigned x,
                   unsigned y)
{
    const auto [pivot_x, pivot_y] = pivot(c);
    const int fx = int(x) - (c.on->pivot_x - pivot_x), fy = int(y) - (c.on->pivot_y - pivot_y);
    if (fx < 0 || fy < 0 || fx >= int(c.frame_width) || fy >= int(c.frame_height))
        return 0;
    const unsigned sx = f % c.columns * c.frame_width + unsigned(fx);
    const unsigned sy = f / c.columns * c.frame_height + unsigned(fy);
    const int index = sheet.indices[sy * sheet.width + sx];
    return index % c.on->colours == 0 ? 0 : index;
}

class SpriteRom : public ::testing::TestWithParam<sheet_case> {};

TEST_P(SpriteRom, ShowsEachFrame)
{
    const sheet_case& c = GetParam();
    const target& t = *c.on;
    const png_picture sheet = draw_sheet(c, uint32_t(c.name.size() * 31 + c.frame_width));
    temp_dir dir;
    write_png(dir.file("sheet.png"), sheet);

    item_use use; // by the frames shown
    std::vector<unsigned> shown = c.shown;
    if (shown.empty())
        for (unsigned f = 0; f < c.frames.size(); ++f)
            shown.push_back(f);
    for (unsigned f : shown) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const std::string out = dir.file("out" + std::to_string(f));
        const run_result built = build_rom(t.dir, dir.file("sheet.png"), out, converter_options(c),
                                           {"FRAME=" + std::to_string(f)});
        ASSERT_EQ(built.status, 0) << "build.sh failed:\n" << built.out << built.err;
        // One palette line a frame and sprites that fit: nothing to warn about.
        EXPECT_EQ(built.err.find("warning"), std::string::npos) << built.err;

        // Every frame of the sheet is in the table.
        const std::string table = read_file(out + "/picture.frames.bin");
        const size_t slots = (c.frames.size() + c.columns - 1) / c.columns * c.columns;
        ASSERT_EQ(table.size(), 2 * slots);
        t.items(read_file(out + "/picture.sprites.bin"), le16(table, 2 * f), use);

        // The whole screen: the frame around the pivot, the backdrop elsewhere.
        const screen_layout layout{.frame_width = t.screen_width, .frame_height = t.screen_height};
        for (const core& k : t.cores) {
            SCOPED_TRACE(k.name);
            const auto expected = [&](unsigned x, unsigned y) {
                const int index = expected_index(sheet, c, f, x, y);
                return expected_pixel{index, k.shown(t.hardware(sheet, index))};
            };
            EXPECT_EQ(core_shows(k, out + "/sheet." + t.rom, layout, t.screen_width,
                                 t.screen_height, expected,
                                 "rom-sprites-" + t.title + "-" + c.name + "-" + std::to_string(f) +
                                     "-" + k.name + ".ppm"),
                      "");
        }
    }
    // The frames shown exercise what the case is for: mirrored boxes are
    // drawn with flips, and tiles past 256 are reached where wanted.
    if (!c.boxes.sizes.empty()) {
        EXPECT_GT(use.hflips, 0);
        EXPECT_GT(use.vflips, 0);
    }
    EXPECT_GE(use.lines.size(), std::min<size_t>(t.lines, shown.size() > 2 ? 4 : shown.size()));
    if (c.past_256) {
        EXPECT_GT(use.high_tiles, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, SpriteRom, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<sheet_case>& info) {
                             return info.param.on->title + "_" + info.param.name;
                         });

} // namespace
