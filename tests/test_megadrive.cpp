// The built-in Mega Drive converter, run as users run it: console=megadrive
// on a picture written by the PNG helper, outputs compared with golden text.

#include "conversion.h"
#include "decompress.h"
#include "golden.h"
#include "png/load.h"
#include "logo_picture.h"
#include "png_writer.h"
#include "run.h"
#include "shown_png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// 16 greys, entry i = (17 i, 17 i, 17 i): at 3 bits per channel the palette
// line climbs from 0x0000 to 0x0eee.
std::vector<uint8_t> grey_palette()
{
    std::vector<uint8_t> palette;
    for (int i = 0; i < 16; ++i)
        palette.insert(palette.end(), 3, uint8_t(i * 17));
    return palette;
}

png_picture solid_picture(uint32_t width, uint32_t height, char index, std::vector<uint8_t> palette)
{
    png_picture p =
        picture_from_rows(std::vector<std::string>(height, std::string(width, index)), 8);
    p.palette = std::move(palette);
    return p;
}

// 20 x 20: whole tiles of 1, 2, 3 and 4, the partial column and row of 15.
png_picture partial_picture()
{
    std::vector<std::string> rows;
    for (int y = 0; y < 20; ++y) {
        if (y >= 16)
            rows.push_back(std::string(20, 'f'));
        else if (y < 8)
            rows.push_back("1111111122222222ffff");
        else
            rows.push_back("3333333344444444ffff");
    }
    png_picture p = picture_from_rows(rows, 4);
    p.palette = grey_palette();
    return p;
}

} // namespace

TEST(Megadrive, WorkedExampleInEveryFormat)
{
    struct golden_case {
        std::vector<std::string> options;
        std::string output;
        std::string golden;
    };
    const golden_case cases[] = {
        {{}, "logo.h", "logo.h"},
        {{"format=h"}, "logo.h", "logo.h"},
        {{"format=gas"}, "logo.s", "logo.s"},
        {{"format=asm"}, "logo.asm", "logo.asm"},
        {{"optimize=no"}, "logo.h", "logo_all.h"},
        {{"format=gas", "optimize=no"}, "logo.s", "logo_all.s"},
        {{"optimize=no", "format=asm"}, "logo.asm", "logo_all.asm"},
    };
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.golden);
        conversion run = convert_megadrive(logo_picture(), c.options);
        std::map<std::string, std::string> files = run.outputs();
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "");
        ASSERT_EQ(files.size(), 1u);
        expect_golden(c.golden, files[c.output]);
    }
}

TEST(Megadrive, ExamplePictureGivesTheWorkedExample)
{
    temp_dir dir;
    std::filesystem::copy_file(std::string(TILVERT_SOURCE_DIR) + "/examples/logo.png",
                               dir.file("logo.png"));
    run_result r = run_tilvert({"console=megadrive", "logo.png"}, dir.path);
    EXPECT_EQ(r.status, 0);
    expect_golden("logo.h", read_file(dir.file("logo.h")));
}

TEST(Megadrive, Options)
{
    struct option_case {
        std::vector<std::string> options;
        std::string out;    // standard output
        std::string output; // the one file written, or "" for none
        std::string golden;
    };
    const option_case cases[] = {
        // Only the later of two equal keys counts.
        {{"format=gas", "format=asm"}, "", "logo.asm", "logo.asm"},
        {{"optimize=no", "optimize=yes"}, "", "logo.h", "logo.h"},
        // optimize takes exactly yes or no; anything else keeps merging on.
        {{"optimize=YES"}, "", "logo.h", "logo.h"},
        {{"optimize=NO"}, "", "logo.h", "logo.h"},
        {{"optimize=1"}, "", "logo.h", "logo.h"},
        {{"optimize="}, "", "logo.h", "logo.h"},
        // Unknown keys are passed over.
        {{"fromat=gas", "console=asm"}, "", "logo.h", "logo.h"},
        // A bad format writes nothing and fails, so that a build stops.
        {{"format=H"}, "Unkown format: H\n", "", ""},
        {{"format=c"}, "Unkown format: c\n", "", ""},
        {{"format=gas2"}, "Unkown format: gas2\n", "", ""},
        {{"format=s", "optimize=no"}, "Unkown format: s\n", "", ""},
        {{"format="}, "Unkown format: \n", "", ""},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        conversion run = convert_megadrive(logo_picture(), c.options);
        std::map<std::string, std::string> files = run.outputs();
        EXPECT_EQ(run.result.status, c.output.empty() ? 1 : 0);
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.err, "");
        if (c.output.empty()) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        expect_golden(c.golden, files[c.output]);
    }
}

TEST(Megadrive, PictureEdges)
{
    const std::vector<uint8_t> black_white = {0, 0, 0, 255, 255, 255};
    std::vector<uint8_t> palette32 = grey_palette();
    for (int i = 16; i < 32; ++i)
        palette32.insert(palette32.end(), {255, 0, 0});

    struct edge_case {
        std::string name; // of the picture and its golden
        png_picture picture;
        std::string format;
        std::string golden;
    };
    const edge_case cases[] = {
        // Smaller than a tile: no tile, no map word.
        {"tiny", solid_picture(4, 4, '1', black_white), "h", "tiny.h"},
        {"tiny", solid_picture(4, 4, '1', black_white), "gas", "tiny.s"},
        {"tiny", solid_picture(4, 4, '1', black_white), "asm", "tiny.asm"},
        // The declared map length counts partial tiles' pixels too.
        {"strip", solid_picture(16, 4, '1', black_white), "h", "strip.h"},
        {"partial", partial_picture(), "h", "partial.h"},
        // Only the first 16 of 32 colours.
        {"palette32", solid_picture(8, 8, '0', palette32), "h", "palette32.h"},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.golden);
        conversion run = convert_megadrive(c.picture, {"format=" + c.format}, c.name);
        std::map<std::string, std::string> files = run.outputs();
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        ASSERT_EQ(files.size(), 1u);
        expect_golden(c.golden, files.begin()->second);
    }
}

TEST(Megadrive, HelpReadsNoPictureAndWritesNoFile)
{
    temp_dir dir;
    run_result help = run_tilvert({"console=megadrive", "help"}, dir.path);
    EXPECT_EQ(help.out, "help\n");
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// A pixel index above 15 cannot be shown; the bytes are written as they are
// and one warning names the first tile and index in row order.
TEST(Megadrive, WarnsOfPaletteIndexAbove15)
{
    struct warning_case {
        std::string format;
        std::vector<uint8_t> row; // top row of tile 2
        int index;
        std::string text;
    };
    const std::vector<uint8_t> right_first = {0, 0, 3, 26, 0, 0, 200, 0};
    const std::vector<uint8_t> both_wide = {0, 0, 40, 26, 0, 0, 0, 0};
    const warning_case cases[] = {
        {"h", right_first, 26, "/* tile 2 */\n0x00,0x31a,0x00,0xc80,\n"},
        {"gas", right_first, 26, "/* tile 2 */\n dc.b\t0x00,0x31a,0x00,0xc80\n"},
        {"asm", right_first, 26, "; tile 2\n dc.b\t$00,$31a,$00,$c80\n"},
        {"h", both_wide, 40, "/* tile 2 */\n0x00,0x281a,0x00,0x00,\n"},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.index));
        png_picture p;
        p.width = 16;
        p.height = 8;
        p.palette = grey_palette();
        p.palette.resize(256 * 3);
        p.indices.assign(16 * 8, 1);
        std::copy(c.row.begin(), c.row.end(), p.indices.begin() + 8);

        conversion run = convert_megadrive(p, {"format=" + c.format}, "wide");

        std::map<std::string, std::string> files = run.outputs();
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "warning: tile 2 uses palette index " + std::to_string(c.index) +
                                      "; a Mega Drive pixel holds 0 to 15\n");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(files.begin()->second.find(c.text), std::string::npos);
    }
}

namespace {

// A picture of `columns` x `rows` tiles, all distinct and none a mirror of
// another: tile k holds k in hex in its top row and a 1 below its first digit.
png_picture distinct_tiles(uint32_t columns, uint32_t rows)
{
    png_picture p;
    p.width = columns * 8;
    p.height = rows * 8;
    p.bit_depth = 4;
    p.palette = grey_palette();
    p.indices.assign(size_t(p.width) * p.height, 0);
    for (uint32_t k = 0; k < columns * rows; ++k) {
        uint8_t* tile = &p.indices[size_t(k / columns) * 8 * p.width + (k % columns) * 8];
        for (int digit = 0; digit < 5; ++digit)
            tile[digit] = uint8_t(k >> (16 - 4 * digit) & 15);
        tile[p.width] = 1;
    }
    return p;
}

} // namespace

// Indices from 2048 on run into the flip bits (the word of index 2048 reads as
// tile 0 flipped), and from 65536 on take more than four hex digits: written
// as computed, with a warning wherever a map is written.
TEST(Megadrive, MapIndicesPastTheHardware)
{
    const png_picture many = distinct_tiles(64, 33);       // 2112 tiles
    const png_picture too_many = distinct_tiles(256, 257); // 65792 tiles
    const std::string warning = "warning: tile index 2048 runs into the flip bits; the Mega Drive "
                                "map holds indices 0 to 2047\n";

    struct map_case {
        const png_picture& picture;
        std::vector<std::string> options;
        std::string err;
        std::string map_text; // around the index, or "" where no map is written
    };
    const map_case cases[] = {
        {many, {"format=h"}, warning, "\n0x07ff,\n0x0800,\n0x0801,\n"},
        {many, {"format=h", "optimize=no"}, warning, "\n0x07ff,\n0x0800,\n0x0801,\n"},
        {many, {"format=gas"}, warning, " dc.w\t0x07ff\n dc.w\t0x0800\n dc.w\t0x0801\n"},
        {many, {"format=asm"}, warning, " dc.w\t$07ff\n dc.w\t$0800\n dc.w\t$0801\n"},
        {many, {"format=asm", "optimize=no"}, "", ""},
        {too_many, {"format=gas"}, warning, " dc.w\t0xffff\n dc.w\t0x10000\n dc.w\t0x10001\n"},
    };
    for (const map_case& c : cases) {
        SCOPED_TRACE(c.options.back() + " " + c.options.front());
        conversion run = convert_megadrive(c.picture, c.options, "many");
        std::map<std::string, std::string> files = run.outputs();
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, c.err);
        ASSERT_EQ(files.size(), 1u);
        const std::string& text = files.begin()->second;
        if (!c.map_text.empty())
            EXPECT_NE(text.find(c.map_text), std::string::npos);
        else
            EXPECT_EQ(text.find("many_map:"), std::string::npos);
    }
}

// An output that cannot be created stops the run in the converter before any
// tile is cut; the message names megadrive.lua and a line.
TEST(Megadrive, OutputThatCannotBeCreated)
{
    for (const std::string& ext : std::vector<std::string>{"h", "s", "asm"}) {
        SCOPED_TRACE(ext);
        temp_dir dir;
        std::filesystem::create_directory(dir.file("gfx"));
        write_png(dir.file("gfx/logo.png"), logo_picture());
        // A link into a folder that does not exist.
        std::filesystem::create_symlink(dir.file("no/such/folder/logo"),
                                        dir.file("gfx/logo." + ext));
        const std::string format = ext == "s" ? "gas" : ext;
        run_result r =
            run_tilvert({"console=megadrive", "format=" + format, "gfx/logo.png"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(
            r.err,
            std::regex("PANIC: unprotected error in call to Lua API \\(megadrive\\.lua:[0-9]+: "
                       "bad argument #1 to 'output' \\(gfx/logo\\." +
                       ext + ": No such file or directory\\)\\)\n")))
            << r.err;
        EXPECT_FALSE(file_exists(dir.file("no")));
    }
}

// A write that fails is an error, not a success: the panic line with the
// system's text and status 1, whether the failure shows on a write (a large
// output) or only when the output is flushed at the end (a small one).
TEST(Megadrive, FailedWriteIsAnError)
{
    // Noise: nearly every tile is new, and the output outgrows any buffer.
    png_picture large = picture_from_rows(std::vector<std::string>(256, std::string(256, '0')), 4);
    for (size_t i = 0; i < large.indices.size(); ++i) {
        uint32_t v = uint32_t(i) * 2654435761u;
        large.indices[i] = uint8_t((v ^ v >> 15) % 16);
    }

    struct failure_case {
        std::string format;
        std::string ext;
        png_picture picture;
    };
    const failure_case cases[] = {
        {"h", "h", logo_picture()}, {"gas", "s", logo_picture()}, {"asm", "asm", logo_picture()},
        {"h", "h", large},          {"gas", "s", large},          {"asm", "asm", large},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.format + " " + std::to_string(c.picture.width));
        temp_dir dir;
        write_png(dir.file("logo.png"), c.picture);
        std::filesystem::create_symlink("/dev/full", dir.file("logo." + c.ext));
        run_result r =
            run_tilvert({"console=megadrive", "format=" + c.format, "logo.png"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::regex_match(
            r.err,
            std::regex("PANIC: unprotected error in call to Lua API \\(megadrive\\.lua:[0-9]+: "
                       "write failed: No space left on device\\)\n")))
            << r.err;
    }
}

// What this project added to the built-in: out= and preview=.
TEST(Megadrive, OutFolderAndPreview)
{
    conversion missing = convert_megadrive(logo_picture(), {"out=nowhere"});
    EXPECT_EQ(missing.result.out, "Bad out: nowhere (no such folder)\n");
    EXPECT_EQ(missing.result.status, 1);

    temp_dir dir;
    std::filesystem::create_directory(dir.file("gfx"));
    write_png(dir.file("logo.png"), logo_picture());
    run_result r = run_tilvert({"console=megadrive", "out=" + dir.file("gfx"),
                                "preview=" + dir.file("shown.png"), dir.file("logo.png")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(dir.file("gfx/logo.h")));
    EXPECT_FALSE(file_exists(dir.file("logo.h")));
    // The preview: each index's colour at 3 bits a channel, expanded back;
    // colour 0 shows the backdrop, entry 0.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> shown = read_shown_rgb(dir.file("shown.png"), &width, &height);
    ASSERT_EQ(width, 32u);
    ASSERT_EQ(shown.size(), 32u * 8 * 3);
    png_picture logo = logo_picture();
    auto expand = [](int c) { return uint8_t(c * 32 + c * 4 + c / 2); };
    for (size_t i = 0; i < 32 * 8; ++i) {
        const size_t index = logo.indices[i];
        for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(shown[i * 3 + c], expand(logo.palette[index * 3 + c] * 7 / 255))
                << "pixel " << i;
    }
}

// layout=columns writes the map column after column; sheet= the tiles.
TEST(Megadrive, ColumnsLayoutAndSheet)
{
    std::vector<std::string> rows(16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            rows[size_t(y)] += "0123456789abcdef"[(x / 8 + 2 * (y / 8) + 1) * (x % 8 == y % 8)];
    png_picture p = picture_from_rows(rows, 4);
    std::string words[2];
    for (int i = 0; i < 2; ++i) {
        conversion run = convert_megadrive(p, {"format=gas", i ? "layout=columns" : "layout=rows"});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        std::string text = run.outputs().begin()->second;
        words[i] = text.substr(text.find("_map:"), text.find("_pal:") - text.find("_map:"));
    }
    EXPECT_NE(words[0].find("0x0000\n dc.w\t0x0001\n dc.w\t0x0002\n dc.w\t0x0003"),
              std::string::npos)
        << words[0];
    EXPECT_NE(words[1].find("0x0000\n dc.w\t0x0002\n dc.w\t0x0001\n dc.w\t0x0003"),
              std::string::npos)
        << words[1];
    conversion bad = convert_megadrive(p, {"layout=blocks"});
    EXPECT_EQ(bad.result.out, "Unknown layout: blocks (use rows, columns)\n");
    EXPECT_EQ(bad.result.status, 1);

    temp_dir dir;
    write_png(dir.file("p.png"), p);
    run_result r =
        run_tilvert({"console=megadrive", "sheet=" + dir.file("sheet.png"), dir.file("p.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    load_result sheet = load_png(dir.file("sheet.png").c_str(), true);
    ASSERT_TRUE(sheet.pic);
    EXPECT_EQ(sheet.pic->width, 4u * 8 + 3); // four tiles, a 1-pixel grid
    EXPECT_EQ(sheet.pic->height, 8u);
}

// compress=aplib|lz4w: the tiles, and with compress_map=yes the map words,
// unpack (by a decoder written apart from the compressors) to what the
// uncompressed header holds.
std::vector<uint8_t> c_array(const std::string& text, const std::string& name)
{
    std::vector<uint8_t> bytes;
    size_t at = text.find(name + "[");
    size_t end = text.find("};", at);
    for (at = text.find('{', at); (at = text.find("0x", at)) < end; at += 2)
        bytes.push_back(uint8_t(std::stoul(text.substr(at + 2, 2), nullptr, 16)));
    return bytes;
}

TEST(Megadrive, CompressedTilesAndMap)
{
    const std::string plain = convert_megadrive(logo_picture(), {}).outputs().begin()->second;
    std::vector<uint8_t> tiles = c_array(plain, "logo_tile");
    std::vector<uint8_t> words; // the map words, big-endian as the VDP reads them
    for (size_t at = plain.find("logo_map["); (at = plain.find("0x", at)) < plain.find("logo_pal");
         at += 6) {
        const unsigned word = unsigned(std::stoul(plain.substr(at + 2, 4), nullptr, 16));
        words.push_back(uint8_t(word >> 8));
        words.push_back(uint8_t(word));
    }
    for (const char* format : {"aplib", "lz4w"}) {
        SCOPED_TRACE(format);
        conversion run = convert_megadrive(
            logo_picture(), {std::string("compress=") + format, "compress_map=yes"});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        const std::string text = run.outputs().begin()->second;
        EXPECT_EQ(decompress(format, c_array(text, "logo_tile")), tiles);
        EXPECT_EQ(decompress(format, c_array(text, "logo_map")), words);
        EXPECT_NE(text.find("const unsigned int logo_tiles_size = 64;"), std::string::npos);
    }
    conversion bad = convert_megadrive(logo_picture(), {"compress=zx0"});
    EXPECT_EQ(bad.result.out, "Unknown compress: zx0 (use none, aplib, lz4w)\n");
    EXPECT_EQ(bad.result.status, 1);
}
