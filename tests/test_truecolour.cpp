// Pictures that are not paletted: every colour type and depth loads to RGBA.

#include "load_png.h"

#include <gtest/gtest.h>
#include <png.h>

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
            p.indices.insert(p.indices.end(), {uint8_t(n * 8 + 4), uint8_t(255 - n * 8), uint8_t(n * 3), 255});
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
        png_picture p = rgba_rows(c.rows.size() == 1 ? std::vector<std::string>(8, c.rows[0]) : c.rows);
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

// Each palette file type gives its colours in order.
TEST(PaletteFiles, EveryFormatPinsTheSameLine)
{
    temp_dir dir;
    write_file(dir.file("p.gpl"), "GIMP Palette\nName: test\nColumns: 4\n# comment\n"
                                  "  0   0   0\tBackground\n4 255 0 a\n12 247 3 b\n");
    write_file(dir.file("p.pal"), "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n4 255 0\r\n12 247 3\r\n");
    std::string act(768, '\0');
    act[3] = 4, act[4] = char(255), act[6] = 12, act[7] = char(247), act[8] = 3;
    write_file(dir.file("p.act"), act + std::string("\x00\x03\xff\xff", 4));
    write_file(dir.file("p.hex"), "000000\n#04ff00\n0cf703\n");
    png_picture pal_png = picture_from_rows({"012"}, 8, 0);
    pal_png.palette = {0, 0, 0, 4, 255, 0, 12, 247, 3};
    write_png(dir.file("p.png"), pal_png);
    // Colours b, a, b: slots 2, 1, 2 of the pinned line.
    write_png(dir.file("pic.png"), rgba_rows(std::vector<std::string>(8, "baabbaab")));
    for (const char* file : {"p.gpl", "p.pal", "p.act", "p.hex", "p.png"}) {
        SCOPED_TRACE(file);
        run_result r = run_tilvert({"console=gba", "format=bin", "palette=" + dir.file(file),
                                    dir.file("pic.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string tiles = read_file(dir.file("pic.tiles.bin"));
        ASSERT_EQ(tiles.size(), 32u);
        EXPECT_EQ(uint8_t(tiles[0]), 0x12); // left pixel in the low nibble
        EXPECT_EQ(uint8_t(tiles[1]), 0x21);
        EXPECT_EQ(read_file(dir.file("pic.pal.bin")).substr(0, 6), std::string("\0\0\xe0\x03\xc1\x03", 6));
    }
    write_file(dir.file("bad.gpl"), "GIMP Palette\n1 2\n");
    run_result r = run_tilvert({"console=gba", "palette=" + dir.file("bad.gpl"), dir.file("pic.png")});
    EXPECT_EQ(r.err, dir.file("pic.png") + ": " + dir.file("bad.gpl") +
                         ": line 2: expected red, green and blue from 0 to 255\n");
    EXPECT_EQ(r.status, 1);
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
            p.indices.insert(p.indices.end(),
                             {uint8_t(id % 8 * 32), uint8_t(id / 8 % 8 * 32), uint8_t(id / 64 * 32), 255});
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
