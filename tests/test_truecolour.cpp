// Pictures that are not paletted: every colour type and depth loads to RGBA.

#include "png/load.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string suite = TILVERT_PNGSUITE_DIR;

struct reference {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> rgba; // full precision: 16-bit samples stay 16-bit
    int depth = 8;
};

// An independent reading: libpng restructures the samples (grey to three
// channels, tRNS to alpha, bits below 8 spread) but keeps 16-bit samples, so
// the rounding to 8 bits is done here.
reference read_reference(const std::string& path)
{
    reference ref;
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
        if (png_get_bit_depth(png, info) == 16)
            png_set_swap(png); // host order below
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        ref.width = png_get_image_width(png, info);
        ref.height = png_get_image_height(png, info);
        ref.depth = png_get_bit_depth(png, info);
        const size_t row_bytes = png_get_rowbytes(png, info);
        std::vector<uint8_t> rows(row_bytes * ref.height);
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < ref.height; ++y)
                png_read_row(png, rows.data() + y * row_bytes, nullptr);
        for (size_t i = 0; i < size_t(ref.width) * ref.height * 4; ++i)
            ref.rgba.push_back(ref.depth == 16 ? uint16_t(rows[2 * i] | rows[2 * i + 1] << 8)
                                               : rows[i]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ref;
}

uint8_t to_8_bits(uint16_t v, int depth)
{
    return depth == 16 ? uint8_t((uint32_t(v) * 255 + 32767) / 65535) : uint8_t(v);
}

TEST(Truecolour, EveryPngSuiteColourTypeLoadsAsLibpngExpandsIt)
{
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        const std::string file = entry.path().filename().string();
        if (file.find("3p") != std::string::npos || entry.path().extension() != ".png")
            continue;
        SCOPED_TRACE(file);
        // Refused exactly as before unless asked for.
        EXPECT_EQ(load_png(entry.path().c_str()).failure, load_failure::not_paletted);
        load_result loaded = load_png(entry.path().c_str(), true);
        ASSERT_TRUE(loaded.pic) << loaded.message;
        const picture& pic = *loaded.pic;
        ASSERT_TRUE(pic.rgba);
        reference ref = read_reference(entry.path().string());
        ASSERT_EQ(pic.width, ref.width);
        ASSERT_EQ(pic.height, ref.height);
        uint64_t partial = 0;
        for (size_t i = 0; i < size_t(pic.width) * pic.height; ++i) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(pic.rgba[i * 4 + c], to_8_bits(ref.rgba[i * 4 + c], ref.depth))
                    << "pixel " << i << " channel " << c;
            const uint8_t alpha = to_8_bits(ref.rgba[i * 4 + 3], ref.depth);
            partial += alpha != 0 && alpha != 255;
            ASSERT_EQ(pic.rgba[i * 4 + 3], alpha >= half_alpha ? 255 : 0) << "pixel " << i;
        }
        EXPECT_EQ(loaded.partial_alpha, partial);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// Interlaced files load like their plain twins.
TEST(Truecolour, InterlacedTwins)
{
    for (const char* name : {"basn0g16.png", "basn2c08.png", "basn4a16.png", "basn6a08.png"}) {
        load_result plain = load_png((suite + "/" + name).c_str(), true);
        load_result interlaced = load_png((suite + "/i" + name).c_str(), true);
        ASSERT_TRUE(plain.pic && interlaced.pic) << name;
        const size_t bytes = size_t(plain.pic->width) * plain.pic->height * 4;
        EXPECT_TRUE(std::equal(plain.pic->rgba.get(), plain.pic->rgba.get() + bytes,
                               interlaced.pic->rgba.get()))
            << name;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Errors of packing and of pinned palettes: a message a user can act on,
// status 1, nothing written.

#include "png_writer.h"
#include "run.h"

namespace {

// An RGBA picture from rows of letters, each letter a colour of `colours`
// ('.' transparent).
png_picture rgba_rows(const std::vector<std::string>& rows)
{
    png_picture p;
    p.width = uint32_t(rows[0].size());
    p.height = uint32_t(rows.size());
    p.color_type = 6;
    p.palette.clear();
    for (const std::string& row : rows)
        for (char c : row) {
            if (c == '.') {
                p.indices.insert(p.indices.end(), {0, 0, 0, 0});
                continue;
            }
            const int n = c - 'a';
            p.indices.insert(p.indices.end(),
                             {uint8_t(n * 8 + 4), uint8_t(255 - n * 8), uint8_t(n * 3), 255});
        }
    return p;
}

// A tile row of eight pixels: `n` colours from `first` on, then transparent.
std::string colour_run(int first, int n)
{
    std::string row;
    for (int i = 0; i < 8; ++i)
        row += i < n ? char('a' + first + i) : '.';
    return row;
}

TEST(TruecolourErrors, MessagesStatusAndNoFile)
{
    struct error_case {
        const char* title;
        std::vector<std::string> args; // before the picture
        std::vector<std::string> rows;
        std::string err; // "$P" the picture, "$D" the folder
    };
    // Two tiles of 16 distinct colours each (a line holds 15 besides colour 0).
    std::vector<std::string> crowded(8);
    for (int y = 0; y < 8; ++y)
        crowded[size_t(y)] = colour_run(y % 2 * 8, 8) + colour_run(y % 2 * 8 + 1, 8);
    const error_case cases[] = {
        {"area_with_too_many_colours",
         {"console=snes", "format=bin"},
         crowded,
         "$P: the 8x8 area at x 0, y 0 has 16 colours; a palette line holds 15 besides the "
         "transparent colour 0\n"
         "$P: the 8x8 area at x 8, y 0 has 16 colours; a palette line holds 15 besides the "
         "transparent colour 0\n"},
        {"colour_in_no_pinned_line",
         {"console=gba", "format=bin", "palette=$D/pal.hex"},
         {colour_run(0, 3) + colour_run(0, 8)},
         "$P: colour #0cf703 at x 1, y 0 is in no line of $D/pal.hex\n"
         "$P: colour #0cf703 at x 9, y 0 is in no line of $D/pal.hex\n"},
        {"pinned_file_missing",
         {"console=gba", "format=bin", "palette=$D/none.gpl"},
         {colour_run(0, 8)},
         "$P: $D/none.gpl: No such file or directory\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.title);
        temp_dir dir;
        write_file(dir.file("pal.hex"), "000000\n04ff00\n");
        png_picture p =
            rgba_rows(c.rows.size() == 1 ? std::vector<std::string>(8, c.rows[0]) : c.rows);
        write_png(dir.file("pic.png"), p);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (size_t at = a.find("$D"); at != std::string::npos)
                a.replace(at, 2, dir.path);
            args.push_back(a);
        }
        args.push_back(dir.file("pic.png"));
        run_result r = run_tilvert(args);
        std::string err = c.err;
        for (size_t at; (at = err.find("$P")) != std::string::npos;)
            err.replace(at, 2, dir.file("pic.png"));
        for (size_t at; (at = err.find("$D")) != std::string::npos;)
            err.replace(at, 2, dir.path);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(dir.file("pic.tiles.bin")));
    }
}

// Nine tiles of 15 colours each, no colour shared: nine lines, and the SNES
// has eight.
TEST(TruecolourErrors, MoreLinesThanTheHardwareHas)
{
    png_picture p;
    p.width = 72;
    p.height = 8;
    p.color_type = 6;
    p.palette.clear();
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 72; ++x) {
            const uint32_t id = x / 8 * 15 + (x % 8 + y * 8) % 15; // 0 to 134
            p.indices.insert(p.indices.end(), {uint8_t(id % 8 * 32), uint8_t(id / 8 % 8 * 32),
                                               uint8_t(id / 64 * 32), 255});
        }
    temp_dir dir;
    write_png(dir.file("pic.png"), p);
    run_result r = run_tilvert({"console=snes", "format=bin", dir.file("pic.png")});
    EXPECT_EQ(r.status, 1);
    // Proven by the colour count alone; the packing found, if any, follows.
    EXPECT_EQ(r.err.rfind(dir.file("pic.png") + ": the picture needs at least 9 palette lines", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("; the hardware has 8\n"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("pic.tiles.bin")));
}

} // namespace

// ---------------------------------------------------------------------------
// A truecolour picture through the built-in Mega Drive converter, decoded
// back from the C header it writes.

#include "conversion.h"

namespace {

// The 3-bit channel the Mega Drive shows for an 8-bit one.
int channel3(int c)
{
    return c * 7 / 255;
}

// The numbers written as 0x... between "NAME_PART[" and the "};" after it.
std::vector<unsigned> header_array(const std::string& text, const std::string& name)
{
    std::vector<unsigned> values;
    const size_t start = text.find(name + "[");
    if (start == std::string::npos)
        return values;
    const size_t open = text.find('{', start), close = text.find("};", start);
    for (size_t at = text.find("0x", open); at < close; at = text.find("0x", at))
        values.push_back(unsigned(std::stoul(text.substr(at + 2, 4), nullptr, 16))), at += 2;
    return values;
}

// Tiles that repeat plain, mirrored each way and in other 8-bit colours of
// the same hardware colours, tiles with transparent pixels, a blank tile and
// 15 hardware colours in all: every pixel must come back at 3-bit precision.
TEST(TruecolourMegadrive, HeaderDecodesToThePicture)
{
    // Colour n (1 to 15) at 3-bit precision; 0 is transparent.
    auto hardware = [](int n) { return std::array<int, 3>{n % 8, (n * 3) % 8, 7 - n / 2}; };
    // An 8-bit channel the hardware shows as `c3`: the lowest or highest such.
    auto eight_bits = [](int c3, bool high) {
        return high ? std::min(255, ((c3 + 1) * 255 + 6) / 7 - 1) : (c3 * 255 + 6) / 7;
    };
    // A pattern without symmetry, so that each mirror image differs.
    auto pattern = [](uint32_t x, uint32_t y, int shift) {
        return int((x * 5 + y * y + x * y + shift) % 16);
    };
    struct tile_kind {
        int mirror;  // 1 left-right, 2 top-bottom
        int shift;   // which pattern
        bool high;   // the other 8-bit colours of the same hardware colours
        bool opaque; // pattern colour 0 drawn as colour 15 instead
    };
    const tile_kind kinds[] = {
        {0, 0, false, false}, {1, 0, false, false}, {2, 0, false, false}, {3, 0, true, false},
        {0, 0, true, false},  {0, 7, false, true},  {3, 7, true, true},   {0, -1, false, false},
    };
    png_picture p;
    p.width = 32;
    p.height = 16;
    p.color_type = 6;
    p.palette.clear();
    std::vector<int> expected; // colour number per pixel
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const tile_kind& kind = kinds[y / 8 * 4 + x / 8];
            const uint32_t tx = kind.mirror & 1 ? 7 - x % 8 : x % 8;
            const uint32_t ty = kind.mirror & 2 ? 7 - y % 8 : y % 8;
            int n = kind.shift < 0 ? 0 : pattern(tx, ty, kind.shift);
            if (n == 0 && kind.opaque)
                n = 15;
            expected.push_back(n);
            const std::array<int, 3> c = hardware(n);
            for (int channel : c) {
                const int value = n ? eight_bits(channel, kind.high) : 0;
                ASSERT_EQ(channel3(value), n ? channel : 0);
                p.indices.push_back(uint8_t(value));
            }
            p.indices.push_back(n ? 255 : 0);
        }
    conversion run = convert_megadrive(p, {"format=h"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const std::string text = run.output("gfx/logo.h");
    const std::vector<unsigned> tiles = header_array(text, "logo_tile");
    const std::vector<unsigned> map = header_array(text, "logo_map");
    const std::vector<unsigned> pal = header_array(text, "logo_pal");
    ASSERT_EQ(pal.size(), 16u) << text;
    ASSERT_EQ(map.size(), 8u) << text;
    ASSERT_EQ(tiles.size() % 32, 0u) << text;
    // Plain, mirrored and recoloured repeats all merge: the first pattern,
    // the second and the blank tile.
    EXPECT_EQ(tiles.size(), 3 * 32u) << text;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            SCOPED_TRACE("x " + std::to_string(x) + ", y " + std::to_string(y));
            const unsigned word = map[y / 8 * 4 + x / 8];
            const unsigned tile = word & 0x7ff;
            ASSERT_LT(tile * 32 + 31, tiles.size());
            const unsigned tx = word >> 11 & 1 ? 7 - x % 8 : x % 8;
            const unsigned ty = word >> 12 & 1 ? 7 - y % 8 : y % 8;
            const unsigned byte = tiles[tile * 32 + ty * 4 + tx / 2];
            const unsigned index = tx % 2 ? byte & 15 : byte >> 4; // left pixel high
            const int n = expected[y * p.width + x];
            if (n == 0) {
                EXPECT_EQ(index, 0u);
                continue;
            }
            ASSERT_NE(index, 0u);
            const unsigned colour = pal[index];
            const std::array<int, 3> c = hardware(n);
            EXPECT_EQ(colour & 0xf111, 0u); // only bits 1-3, 5-7 and 9-11 are used
            EXPECT_EQ(int(colour >> 1 & 7), c[0]);
            EXPECT_EQ(int(colour >> 5 & 7), c[1]);
            EXPECT_EQ(int(colour >> 9 & 7), c[2]);
        }
}

} // namespace

// ---------------------------------------------------------------------------
// Lines chosen for repeats: a tile whose colours more than one line holds
// takes a later one where its slots repeat an earlier tile's, even one drawn
// from other colours, so that their tile data merge.

#include "palette/assign.h"

namespace {

TEST(TruecolourLines, ATileTakesALaterLineWhereItRepeatsAnEarlierTile)
{
    // The left tile in a and b, which only line 0 holds; the right one the
    // same pattern in c and d, which lines 1 and 2 hold.
    const uint32_t a = 0x100000, b = 0x200000, c = 0x300000, d = 0x400000;
    struct line_case {
        const char* title;
        std::vector<uint32_t> line_2;
        size_t right_line;
    };
    const line_case cases[] = {
        {"line_2_has_the_left_tiles_slots", {0, c, d, 0x500000}, 2},
        {"no_line_has_them", {0, d, c, 0x500000}, 1},
    };
    for (const line_case& lc : cases) {
        SCOPED_TRACE(lc.title);
        std::vector<uint32_t> pinned = {0, a, b, 0x600000, 0, d, c, 0x700000};
        pinned.insert(pinned.end(), lc.line_2.begin(), lc.line_2.end());
        colour_keys keys;
        for (uint32_t rgb : pinned)
            keys[rgb] = rgb;
        picture pic;
        pic.width = 16;
        pic.height = 8;
        pic.rgba = allocate_block(size_t(pic.width) * pic.height * 4);
        ASSERT_TRUE(pic.rgba);
        auto colour_at = [&](uint32_t x, uint32_t y) {
            const bool first = (x % 8 + 3 * y) % 5 < 2;
            return x < 8 ? (first ? a : b) : (first ? c : d);
        };
        for (uint32_t y = 0; y < pic.height; ++y)
            for (uint32_t x = 0; x < pic.width; ++x) {
                uint8_t* pixel = pic.rgba.get() + (size_t(y) * pic.width + x) * 4;
                const uint32_t rgb = colour_at(x, y);
                pixel[0] = uint8_t(rgb >> 16);
                pixel[1] = uint8_t(rgb >> 8);
                pixel[2] = uint8_t(rgb);
                pixel[3] = 255;
            }
        palette_structure structure;
        structure.lines = 3;
        structure.line_colours = 4;
        structure.flips = false;
        const packing_report report = pin_picture(pic, structure, keys, pinned, "pal.hex");
        ASSERT_TRUE(report.ok) << (report.errors.empty() ? "" : report.errors.front());
        for (uint32_t y = 0; y < pic.height; ++y)
            for (uint32_t x = 0; x < pic.width; ++x) {
                const size_t line = x < 8 ? 0 : lc.right_line;
                const auto slot = std::find(pinned.begin() + long(line * 4) + 1,
                                            pinned.begin() + long(line * 4) + 4, colour_at(x, y));
                EXPECT_EQ(pic.pixels[size_t(y) * pic.width + x], slot - pinned.begin())
                    << "x " << x << ", y " << y;
            }
    }
}

} // namespace
