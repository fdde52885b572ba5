// The script library: picture, tile set and map handles, the encoders, and
// merging that sets the palette line aside, seen from scripts.

#include "png_writer.h"
#include "run.h"
#include "script_env.h"
#include "shown_png.h"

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

// The number fields of a palettes declaration are read as strictly as every
// other table's: a value of another type is the declaration's error, where it
// once silently took the default.
TEST(PalettesDeclaration, FieldOfTheWrongTypeIsAnError)
{
    temp_dir dir;
    png_picture p;
    p.width = p.height = 8;
    p.color_type = 2;
    for (int i = 0; i < 64; ++i)
        p.indices.insert(p.indices.end(), {uint8_t(i % 2 * 200), 40, 60});
    write_png(dir.file("rgb.png"), p);
    const std::pair<const char*, const char*> cases[] = {
        {"lines = 'two'", "field 'lines' must be a number, got string"},
        {"colours = true", "field 'colours' must be a number, got boolean"},
        {"area = {}", "field 'area' must be a number, got table"},
        {"first_line = print", "field 'first_line' must be a number, got function"},
        // Numbers written as strings still count, as everywhere.
        {"lines = '2', colours = '16', area = '8', first_line = '0'", nullptr},
        {"lines = 2, transparent_zero = 'yes'", nullptr},
    };
    for (auto [fields, error] : cases) {
        script_env env;
        const std::string result =
            env.eval(std::string("palettes = {bits = 4, ") + fields + "}\n" +
                     "return tilvert.load_picture('" + dir.file("rgb.png") + "'):width()");
        if (!error) {
            EXPECT_EQ(result, "8") << fields;
            continue;
        }
        EXPECT_EQ(result, "error: test:2: " + dir.file("rgb.png") +
                              ": palettes: bad argument #2 to '?' (" + error + ")")
            << fields;
    }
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

// Lua that sets `colours` (the colours of `count` 8x8 tiles, each below
// 2^bits, from a fixed generator) and `pick(n)`, the next number below n.
std::string random_tiles(int count, int bits)
{
    return "local seed = 12345\n"
           "function pick(n) seed = (seed * 1103515245 + 12345) % 2147483648 "
           "return math.floor(seed / 65536) % n end\n"
           "local t = {} for i = 1, " +
           std::to_string(count * 64) + " do t[i] = pick(" + std::to_string(1 << bits) +
           ") end\n"
           "colours = tilvert.bytes(t, 1)\n";
}

// Decoders undo their encoders for every depth and plane count, whatever the
// order of the planar bytes.
TEST(Encoders, UnpackedAndUnplanarUndoPackedAndPlanar)
{
    script_env env;
    for (int bits : {1, 2, 4, 8})
        for (const char* left_high : {"true", "false"})
            EXPECT_EQ(env.eval(random_tiles(5, bits) + "return tilvert.unpacked(tilvert.packed(" +
                               "colours, " + std::to_string(bits) + ", " + left_high + "), " +
                               std::to_string(bits) + ", " + left_high + ") == colours"),
                      "true")
                << bits << " bits, left_high " << left_high;
    for (int planes : {1, 2, 3, 4, 8})
        // Places reversed: the last row's last plane first.
        EXPECT_EQ(env.eval(random_tiles(5, planes) + "local places = {} for i = 1, " +
                           std::to_string(8 * planes) +
                           " do places[i] = " + std::to_string(8 * planes) + " - i end\n" +
                           "return tilvert.unplanar(tilvert.planar(colours, " +
                           std::to_string(planes) + ", places), " + std::to_string(planes) +
                           ", places) == colours"),
                  "true")
            << planes << " planes";
}

// draw from the tiles as written (packed or planar) and from the map entries
// as written shows what it shows from the colours and per-cell tables that
// made them: tile numbers with base and a wrap, flips, lines, extra bits
// that are no field, tiles past the set.
TEST(Drawing, EncodedTilesAndMapEntriesDrawAsTheirFields)
{
    struct draw_case {
        const char* name;
        const char* format; // Lua table for draw's `format`
        const char* encode; // Lua expression of `colours`
        int bits;           // colour bits
        const char* entry;  // Lua table for map:encode-like factors, without base
        int size;
        bool big_endian;
        int base, modulo, lines;
    };
    const draw_case cases[] = {
        {"gba-like packed, left low", "{bits = 4, left_high = false}",
         "tilvert.packed(colours, 4, false)", 4,
         "{tile = 1, hflip = 1024, vflip = 2048, line = 4096}", 2, false, 3, 1024, 16},
        {"megadrive-like packed, big-endian", "{bits = 4}", "tilvert.packed(colours, 4, true)", 4,
         "{tile = 1, hflip = 2048, vflip = 4096, line = 8192, add = 32768}", 2, true, 0, 2048, 4},
        {"snes-like planar, tile wrapped past the field", "{planes = 4, places = order(4)}",
         "tilvert.planar(colours, 4, order(4))", 4,
         "{tile = 1, line = 1024, hflip = 16384, vflip = 32768, add = 8192}", 2, false, 1020, 1024,
         8},
        {"one-byte entries, 2 planes, no flips", "{planes = 2, places = order(2)}",
         "tilvert.planar(colours, 2, order(2))", 2, "{tile = 1}", 1, false, 5, 256, 1},
        {"tile field above other bits", "{bits = 2}", "tilvert.packed(colours, 2, true)", 2,
         "{tile = 8, hflip = 1, vflip = 2, line = 4}", 2, false, 0, 4096, 2},
    };
    for (const draw_case& c : cases) {
        script_env env;
        const std::string code =
            random_tiles(6, c.bits) +
            // Planar bytes in a shuffled order.
            "function order(planes) local p = {} for i = 1, 8 * planes do "
            "p[i] = (i * 5) % (8 * planes) end return p end\n"
            "local f, base, modulo, lines = " +
            c.entry + ", " + std::to_string(c.base) + ", " + std::to_string(c.modulo) + ", " +
            std::to_string(c.lines) +
            "\n"
            // 7 x 5 cells; tile numbers reach past the 6 tiles.
            "local tile, h, v, line, values = {}, {}, {}, {}, {}\n"
            "for k = 1, 35 do\n"
            "  tile[k] = pick(8)\n"
            "  h[k] = f.hflip and pick(2) or 0\n"
            "  v[k] = f.vflip and pick(2) or 0\n"
            "  line[k] = f.line and pick(lines) or 0\n"
            "  values[k] = ((tile[k] + base) % modulo) * f.tile + h[k] * (f.hflip or 0) +\n"
            "    v[k] * (f.vflip or 0) + line[k] * (f.line or 0) + (f.add or 0)\n"
            "end\n"
            "local palette = {} for i = 1, 3 * 16 * lines do palette[i] = pick(256) end\n"
            "local screen = {side = 8, columns = 7, rows = 5, colours = " +
            std::to_string(1 << c.bits) +
            ", palette = tilvert.bytes(palette, 1), transparent_zero = true}\n"
            "local function with(fields) local t = {} for key, value in pairs(screen) do "
            "t[key] = value end for key, value in pairs(fields) do t[key] = value end return t "
            "end\n"
            "local expected = tilvert.draw(with{tiles = colours, tile = tile, hflip = h, vflip = "
            "v, "
            "line = line})\n"
            "local map = {data = tilvert.bytes(values, " +
            std::to_string(c.size) + ", " + (c.big_endian ? "true" : "false") +
            "), size = " + std::to_string(c.size) +
            ", big_endian = " + (c.big_endian ? "true" : "false") +
            ", tile = f.tile, tile_modulo = modulo, base = base, hflip = f.hflip, vflip = f.vflip, "
            "line = f.line, lines = lines}\n"
            "local shown = tilvert.draw(with{tiles = " +
            c.encode + ", format = " + c.format +
            ", maps = {map}})\n"
            // The decoded way shows something: not a blank screen by accident.
            "return shown == expected, #expected, expected ~= string.rep('\\0', #expected)";
        EXPECT_EQ(env.eval(code), "true, " + std::to_string(56 * 40 * 3) + ", true") << c.name;
    }
}

// Several maps apply in order, each setting only its own fields, and a
// per-cell table given beside them has the last word.
TEST(Drawing, MapsApplyInOrderAndTablesOverride)
{
    script_env env;
    EXPECT_EQ(
        env.eval("local tiles = string.rep('\\1', 64) .. string.rep('\\2', 64)\n"
                 "local palette = '\\0\\0\\0\\10\\0\\0\\20\\0\\0\\0\\0\\0\\30\\0\\0\\40\\0\\0'\n"
                 "local s = {tiles = tiles, side = 8, columns = 2, rows = 1, colours = 3, "
                 "palette = palette, maps = {{data = '\\1\\0', size = 1, tile = 1}, "
                 "{data = '\\1\\0', size = 1, tile = 0, line = 1, lines = 2}}}\n"
                 "local a = tilvert.draw(s)\n"
                 "s.line = {0, 0}\n"
                 "local b = tilvert.draw(s)\n"
                 // Cell 1 shows tile 1 (colour 2) on line 1, cell 2 tile 0 (colour 1) on line 0.
                 "return a:byte(1), a:byte(25), b:byte(1), b:byte(25)"),
        "40, 10, 20, 10");
    const std::pair<const char*, const char*> errors[] = {
        {"return tilvert.draw{tiles = '', columns = 2, rows = 1, maps = {{data = 'abc', size = "
         "2}}}",
         "expected 2 map entries of 2 bytes, got 3 bytes"},
        {"return tilvert.draw{tiles = '', columns = 1, rows = 1, maps = {{data = 'a', size = 1, "
         "hflip = -1}}}",
         "a map's factors must be between 0 and 4294967295"},
        {"return tilvert.draw{tiles = '', columns = 1, rows = 1, maps = 5}",
         "field 'maps' must be a table of map entry tables"},
        {"return tilvert.draw{tiles = '', columns = 1, rows = 1, format = {bits = 3}}",
         "format's bits per pixel must be 1, 2, 4 or 8"},
        {"return tilvert.draw{tiles = '', side = 16, columns = 1, rows = 1, format = {planes = 2, "
         "places = (function() local p = {} for i = 1, 16 do p[i] = i - 1 end return p end)()}}",
         "tiles of 16 x 16 pixels cannot be held so"},
        {"return tilvert.draw{tiles = '', columns = 1, rows = 1, format = {planes = 2, places = "
         "{0}}}",
         "expected 16 places"},
    };
    for (auto [code, message] : errors)
        EXPECT_NE(env.eval(code).find(message), std::string::npos)
            << code << ": " << env.eval(code);
}

// write_screen writes the pixels draw returns: paletted with the entries the
// screen shows, or RGB when it shows more than 256; write_png writes RGB
// pixels of at most 256 colours paletted, at the fewest bits that hold them.
TEST(Drawing, WrittenPicturesShowThePixelsGiven)
{
    struct write_case {
        const char* name;
        const char* code;        // Lua that writes `path` and returns the RGB it should show
        const char* colour_type; // IHDR's bit depth and colour type bytes
    };
    const write_case cases[] = {
        {"screen with a gap, few entries",
         "local s = {tiles = string.rep('\\0\\1\\2\\3', 32), side = 8, columns = 3, rows = 2, "
         "tile = {0, 1, 5, 1, 0, 0}, hflip = {0, 1, 0, 0, 0, 1}, line = {0, 1, 0, 1, 0, 0}, "
         "colours = 4, palette = string.rep('\\9\\8\\7\\6\\5\\4', 3), gap = 1}\n"
         "tilvert.write_screen(path, s) return tilvert.draw(s)",
         "\x04\x03"},
        {"screen of 512 entries",
         "local t = {} for i = 1, 256 do t[i] = i - 1 end\n"
         "local p = {} for e = 0, 511 do p[3 * e + 1], p[3 * e + 2], p[3 * e + 3] = "
         "e % 256, math.floor(e / 256), 7 end\n"
         "local s = {tiles = tilvert.bytes(t, 1), side = 16, columns = 2, rows = 1, "
         "line = {0, 1}, colours = 256, palette = tilvert.bytes(p, 1)}\n"
         "tilvert.write_screen(path, s) return tilvert.draw(s)",
         "\x08\x02"},
        {"RGB of two colours",
         "local rgb = string.rep('\\255\\0\\0\\0\\0\\255', 30)\n"
         "tilvert.write_png(path, {width = 6, height = 10, pixels = rgb}) return rgb",
         "\x01\x03"},
        {"RGB of 300 colours",
         "local t = {} for i = 1, 900 do t[i] = math.floor((i - 1) / 3) % 256 end\n"
         "for i = 3, 900, 3 do t[i] = i > 768 and 1 or 0 end\n"
         "local rgb = tilvert.bytes(t, 1)\n"
         "tilvert.write_png(path, {width = 20, height = 15, pixels = rgb}) return rgb",
         "\x08\x02"},
    };
    for (const write_case& c : cases) {
        temp_dir dir;
        script_env env;
        const std::string path = dir.file("shown.png");
        env.eval("path = '" + path + "'");
        ASSERT_EQ(env.eval("expected = (function() " + std::string(c.code) +
                           " end)() return type(expected)"),
                  "\"string\"")
            << c.name;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> shown = read_shown_rgb(path, &width, &height);
        const std::string expected = env.eval("return expected");
        // eval quotes the string: compare the bytes through Lua instead.
        std::string shown_text(shown.begin(), shown.end());
        lua_State* L = env.state();
        lua_getglobal(L, "expected");
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        EXPECT_EQ(shown_text, std::string(bytes, length)) << c.name;
        lua_pop(L, 1);
        const std::string file = read_file(path);
        EXPECT_EQ(file.substr(24, 2), std::string(c.colour_type, 2)) << c.name;
    }
}

} // namespace

namespace {

// The examples of docs/scripting.md run, and the 40-line GBA converter writes the tiles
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
