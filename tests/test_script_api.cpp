// The script library: picture, tile set and map handles, the encoders, and
// merging that sets the palette line aside, seen from scripts.

#include "png_writer.h"
#include "run.h"
#include "script_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string script_path(const std::string& script)
{
    return std::string(TILVERT_SOURCE_DIR) + "/converters/" + script;
}

// 10 x 9 at 8 bits: a whole 8x8 tile plus a 2-pixel column and a 1-pixel row
// that belong to no tile; a 5-entry palette.
png_picture ragged()
{
    png_picture p = picture_from_rows({"0123401234", "1234012340", "2340123401", "3401234012",
                                       "4012340123", "0123401234", "1234012340", "2340123401",
                                       "4444444443"});
    p.palette = test_palette(5);
    return p;
}

TEST(PictureHandle, SizePaletteAndPixelsBeyondTheLastTile)
{
    script_env env(ragged());
    EXPECT_EQ(env.eval("return img:width(), img:height(), img:depth(), img:colours()"),
              "10, 9, 8, 5");
    // The palette's own 5 entries, not padded.
    EXPECT_EQ(env.eval("return #img:palette(), #img:palette(3)"), "15, 15");
    EXPECT_EQ(env.eval("return img:pixel(9, 8), img:pixel(0, 0)"), "3, 0");
    EXPECT_EQ(env.eval("return img:row(8):byte(1, -1)"), "4, 4, 4, 4, 4, 4, 4, 4, 4, 3");
    EXPECT_EQ(env.eval("return img:pixels(8, 6, 2, 3):byte(1, -1)"), "4, 0, 0, 1, 4, 3");
    EXPECT_EQ(env.eval("return #img:pixels()"), "90");
    EXPECT_EQ(env.eval("return img:filename():match('p.png$')"), "\"p.png\"");
}

TEST(PictureHandle, ArgumentErrors)
{
    script_env env(ragged());
    const std::pair<const char*, const char*> cases[] = {
        {"img:pixel(10, 0)", "bad argument #1 to 'pixel' (must be between 0 and 9)"},
        {"img:pixels(0, 0, 11, 1)", "bad argument #3 to 'pixels' (must be between 0 and 10)"},
        {"img.width({})", "bad argument #1 to 'width' (tilvert.picture expected, got table)"},
        {"img.width(io.stdout)",
         "bad argument #1 to 'width' (tilvert.picture expected, got userdata)"},
        // A file handle dressed up as a picture is still refused.
        {"debug.setmetatable(io.stdout, getmetatable(img)) return img.width(io.stdout)",
         "bad argument #1 to 'width' (tilvert.picture expected, got userdata)"},
        {"tilvert.load_picture('/nonexistent/x.png')",
         "/nonexistent/x.png: No such file or directory"},
    };
    for (auto [code, message] : cases)
        EXPECT_NE(env.eval(code).find(message), std::string::npos) << code << ": " << env.eval(code);
}

// A tile set made from one picture and extended with another: the second
// map points into the whole set, and only new tiles are added.
TEST(TileSetHandle, SharedAcrossTwoPictures)
{
    temp_dir dir;
    write_png(dir.file("a.png"), picture_from_rows(std::vector<std::string>(8, "1200000034000000")));
    write_png(dir.file("b.png"), picture_from_rows(std::vector<std::string>(8, "0000002100000056")));
    script_env env;
    EXPECT_EQ(env.eval("set = tilvert.tileset{side = 8}\n"
                       "a = set:add(tilvert.load_picture('" +
                       dir.file("a.png") +
                       "'))\n"
                       "b = set:add(tilvert.load_picture('" +
                       dir.file("b.png") +
                       "'))\n"
                       "return set:count(), a:tiles(), b:tiles(), b:hflips(), b:width(), b:height()"),
              "3, {0,1}, {0,2}, {1,0}, 2, 1");
    // A rectangle of a picture: only its cells.
    EXPECT_EQ(env.eval("local m = set:add(tilvert.load_picture('" + dir.file("b.png") +
                       "'), 8, 0, 8, 8) return m:size(), m:tiles(), set:count()"),
              "1, {2}, 3");
    EXPECT_EQ(env.eval("return #set:pixels(), #set:pixels(2, 1), set:tile(1)[2]"), "192, 64, 2");
}

TEST(TileSetHandle, RulesAndErrors)
{
    script_env env(ragged());
    const std::pair<const char*, const char*> cases[] = {
        {"return tilvert.tileset{side = 0}", "field 'side' must be between 1 and 4096"},
        {"return tilvert.tileset{colour_bits = 9}", "field 'colour_bits' must be between 1 and 8"},
        {"return tilvert.tileset{lines = 'x'}", "field 'lines' must be a number, got string"},
        {"return tilvert.tileset():add(img, 0, 0, 11, 9)",
         "bad argument #4 to 'add' (must be between 0 and 10)"},
        {"return tilvert.tileset():add(5)", "tilvert.picture expected, got number"},
        {"local s = tilvert.tileset() s:add(img) return s:tile(2)",
         "tile number must be between 1 and 1"},
        {"local s = tilvert.tileset() return s:pixels(3)", "first tile out of range"},
        {"local s = tilvert.tileset{side = 1} return s:add(img):cell(91)",
         "must be between 1 and 90"},
    };
    for (auto [code, message] : cases)
        EXPECT_NE(env.eval(code).find(message), std::string::npos) << code << ": " << env.eval(code);
}

// Colours are index bits 0-1, the line bits 2-3; colour 0 chooses no line.
TEST(MapHandle, LinesFlipsAndEncodedEntries)
{
    png_picture p = picture_from_rows({"12300000" "00000321" "00000000", //
                                       "00000000" "00000000" "00000000", //
                                       "00000000" "00000000" "00000000", //
                                       "00000000" "00000000" "00000000", //
                                       "00000000" "00000000" "00000000", //
                                       "00000000" "00000000" "00000000", //
                                       "00000000" "00000000" "00000000", //
                                       "00000000" "00000000" "00000005"});
    // Cell 2 is cell 1 mirrored on line 1; cell 3 mixes line 0 (colour 0) and 1.
    for (int x = 8; x < 16; ++x)
        if (p.indices[size_t(x)] != 0)
            p.indices[size_t(x)] = uint8_t(p.indices[size_t(x)] + 4);
    script_env env(p);
    EXPECT_EQ(env.eval("m = tilvert.tileset{colour_bits = 2, lines = 4, transparent_zero = true}"
                       ":add(img) return m:tiles(), m:hflips(), m:vflips(), m:lines()"),
              "{0,0,1}, {0,1,0}, {0,0,0}, {0,1,1}");
    EXPECT_EQ(env.eval("return m:cell(2)"), "0, 1, 0, 1, nil");
    EXPECT_EQ(env.eval("return m:max_indices(), m:other_lines()"), "{3,7,5}, {-1,-1,-1}");
    EXPECT_EQ(env.eval("return m:encode{size = 2, big_endian = true, base = 5, hflip = 0x800, "
                       "line = 0x2000}:byte(1, -1)"),
              "0, 5, 40, 5, 32, 6");
    // Opaque colour 0: the third cell mixes lines 0 and 1.
    EXPECT_EQ(env.eval("local o = tilvert.tileset{colour_bits = 2, lines = 4}:add(img) "
                       "return o:lines(), o:other_lines()"),
              "{0,1,0}, {-1,0,1}");
}

TEST(Encoders, BytesHexPackedAndPlanar)
{
    script_env env;
    // Far beyond what string.char(unpack(t)) takes.
    EXPECT_EQ(env.eval("local t = {} for i = 1, 100000 do t[i] = i end "
                       "local s = tilvert.bytes(t, 2, true) return #s, s:byte(-2, -1)"),
              "200000, 134, 160");
    EXPECT_EQ(env.eval("return tilvert.hex('\\1\\2\\3\\4\\5', {per_line = 2, line_end = ',\\n', "
                       "group = 3, group_start = '/* %d */\\n', first_group = 1})"),
              "\"/* 1 */\n0x01,0x02,\n0x03,\n/* 2 */\n0x04,0x05,\n\"");
    EXPECT_EQ(env.eval("return tilvert.hex('\\1\\2\\3\\4', {size = 2, big_endian = true, "
                       "prefix = '$', digits = 6, separator = ' '})"),
              "\"$000102 $000304\n\"");
    EXPECT_EQ(env.eval("return tilvert.packed('\\1\\2\\3\\15', 4, false):byte(1, -1)"), "33, 243");
    // Row 0 of a 2-plane tile: pixels 1,2,3,0,0,0,0,1.
    EXPECT_EQ(env.eval("local places = {} for i = 1, 16 do places[i] = i - 1 end "
                       "local t = '\\1\\2\\3\\0\\0\\0\\0\\1' .. string.rep('\\0', 56) "
                       "return tilvert.planar(t, 2, places):byte(1, 2)"),
              "161, 96");
    const std::pair<const char*, const char*> errors[] = {
        {"return tilvert.bytes({1, 'x'})", "item 2 is string, not a number"},
        {"return tilvert.bytes({}, 3)", "size must be 1, 2 or 4"},
        {"return tilvert.hex('abc', {size = 2})", "length is no whole number of values"},
        {"return tilvert.planar(string.rep('\\0', 64), 2, {0})", "expected 16 places"},
        {"local p = {} for i = 1, 16 do p[i] = 0 end return tilvert.planar(string.rep('\\0', 64), 2, p)",
         "place 0 is given twice"},
        {"return tilvert.packed('x', 3)", "bits per pixel must be 1, 2, 4 or 8"},
    };
    for (auto [code, message] : errors)
        EXPECT_NE(env.eval(code).find(message), std::string::npos) << code << ": " << env.eval(code);
}

// Tile A on palette line 0 and A mirrored left-right on line 1 are one tile
// on every target whose map has palette lines and flips: the second entry
// shows it flipped, on line 1.
TEST(LineAwareMerging, MirroredTileOnAnotherLineIsOneTile)
{
    struct target_case {
        const char* script;
        std::vector<std::string> options;
        int line_colours;
        size_t tile_bytes;
        std::string map; // map.bin
    } cases[] = {
        {"snes.lua", {}, 16, 32, std::string("\x00\x00\x00\x44", 4)},
        {"sms.lua", {}, 16, 32, std::string("\x00\x00\x00\x0a", 4)},
        {"gamegear.lua", {}, 16, 32, std::string("\x00\x00\x00\x0a", 4)},
        {"gba.lua", {}, 16, 32, std::string("\x00\x00\x00\x14", 4)},
        {"megadrive-bin.lua", {}, 16, 32, std::string("\x00\x00\x28\x00", 4)},
        {"gameboy.lua", {"model=cgb"}, 4, 16, std::string("\x00\x00\x00\x21", 4)},
    };
    const std::vector<std::string> a = {"12300000", "01000000", "00200000", "00030000",
                                        "00001000", "00000200", "00000030", "00000001"};
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::string> rows;
        for (const std::string& row : a)
            rows.push_back(row + std::string(row.rbegin(), row.rend()));
        png_picture p = picture_from_rows(rows);
        p.palette = test_palette(32);
        for (size_t y = 0; y < 8; ++y)
            for (size_t x = 8; x < 16; ++x)
                p.indices[y * 16 + x] = uint8_t(p.indices[y * 16 + x] + c.line_colours);
        temp_dir dir;
        write_png(dir.file("p.png"), p);
        std::vector<std::string> args{script_path(c.script), "format=bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file("p.png"));
        run_result r = run_tilvert(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.file("p.tiles.bin")).size(), c.tile_bytes);
        EXPECT_EQ(read_file(dir.file("p.map.bin")), c.map);
    }
}

// A script fails with error(): the message, status 1, and the files it
// opened are flushed and closed.
TEST(ScriptErrors, ErrorInConvertEndsTheRunAfterClosingFiles)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), "function convert(f)\n"
                                  "  local out = io.open(f .. '.txt', 'w') out:write('partial')\n"
                                  "  error('no palette line left', 0)\n"
                                  "end\n");
    write_png(dir.file("p.png"), ragged());
    run_result r = run_tilvert({dir.file("s.lua"), dir.file("p.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "PANIC: unprotected error in call to Lua API (no palette line left)\n");
    EXPECT_EQ(read_file(dir.file("p.txt")), "partial");
}

} // namespace

namespace {

// The README's examples run, and the 40-line GBA converter writes the tiles
// and map the shipped one does.
TEST(Examples, MiniConverterAndSharedTileSet)
{
    temp_dir dir;
    png_picture p = picture_from_rows(
        {"1230000032100000", "0400000000400000", "0050000000500000", "0006000000060000",
         "00007000000070ab", "0000080000000800", "0000009000000090", "000000a0000000a0"});
    p.palette = test_palette(32);
    write_png(dir.file("a.png"), p);
    write_png(dir.file("b.png"), p);
    const std::string examples = std::string(TILVERT_SOURCE_DIR) + "/examples/";
    run_result mini = run_tilvert({examples + "gba_mini.lua", dir.file("a.png")});
    ASSERT_EQ(mini.status, 0) << mini.err;
    const std::string tiles = read_file(dir.file("a.tiles.bin")),
                      map = read_file(dir.file("a.map.bin"));
    run_result shipped = run_tilvert({script_path("gba.lua"), "format=bin", dir.file("a.png")});
    ASSERT_EQ(shipped.status, 0) << shipped.err;
    EXPECT_EQ(tiles, read_file(dir.file("a.tiles.bin")));
    EXPECT_EQ(map, read_file(dir.file("a.map.bin")));

    run_result shared = run_tilvert(
        {examples + "shared_tiles.lua", "with=" + dir.file("b.png"), dir.file("a.png")});
    EXPECT_EQ(shared.out, "a: 2 tiles for both pictures\n");
    EXPECT_EQ(read_file(dir.file("a.map.bin")), read_file(dir.file("a.with.map.bin")));
}

} // namespace
