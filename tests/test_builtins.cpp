// Every shipped converter is also built in: console=NAME runs the same script.

#include "consoles.h"
#include "png_writer.h"
#include "run.h"
#include "shown_png.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Every file a run wrote into `dir`, by name.
std::map<std::string, std::string> outputs(const temp_dir& dir)
{
    // Files with a .png extension are left out, so the input picture and any preview take no part
    // in comparisons.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        if (entry.path().extension() != ".png")
            files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

// Indices 0-31 in tiles that repeat, mirrored, with partial edge tiles.
png_picture sample()
{
    // The fixed seed makes every call return the same picture, and SameBytesAsTheScriptFile relies
    // on that when it writes the picture twice.
    std::mt19937 rng(11);
    png_picture p;
    // 44 x 21 pixels is 5 x 2 whole tiles, with 4 columns and 5 rows left over.
    p.width = 44;
    p.height = 21;
    p.palette = test_palette(32);
    for (uint32_t i = 0; i < p.width * p.height; ++i)
        p.indices.push_back(uint8_t(rng() % 32));
    // Cell (0, 0), flipped left to right, is copied into cell (2, 1), so the picture holds a tile
    // that matches another only under a horizontal flip.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            p.indices[(y + 8) * p.width + 16 + x] = p.indices[y * p.width + 7 - x];
    return p;
}

TEST(Builtins, SameBytesAsTheScriptFile)
{
    // Each converter name, with the formats in which its output is compared.
    const std::vector<std::pair<std::string, std::vector<std::string>>> targets = {
        {"sms", {"c", "bin", "gas"}},
        {"gamegear", {"c", "bin", "gas"}},
        {"gameboy", {"c", "bin", "gas"}},
        {"nes", {"c", "bin", "ca65"}},
        {"snes", {"c", "bin", "ca65"}},
        {"gba", {"c", "bin", "gas"}},
        {"pcengine", {"c", "bin"}},
        {"megadrive-bin", {"bin"}},
        // The built-in, with indices above 15 in its sample.
        {"megadrive", {"h", "gas", "asm"}},
    };
    for (const auto& [name, formats] : targets) {
        for (const std::string& format : formats) {
            SCOPED_TRACE(name + " " + format);
            // Separate folders keep each run's outputs apart, so they can be compared file by
            // file.
            temp_dir from_file, built_in;
            write_png(from_file.file("pic.png"), sample());
            write_png(built_in.file("pic.png"), sample());
            const std::string script =
                std::string(TILVERT_SOURCE_DIR) + "/converters/" + name + ".lua";
            // The same converter runs once from its script in the source tree and once through
            // console=NAME.
            run_result a = run_tilvert({script, "format=" + format, from_file.file("pic.png")});
            run_result b =
                run_tilvert({"console=" + name, "format=" + format, built_in.file("pic.png")});
            EXPECT_EQ(a.status, 0);
            EXPECT_EQ(b.status, a.status);
            EXPECT_EQ(b.out, a.out);
            EXPECT_EQ(b.err, a.err);
            // Without this check, two runs that wrote nothing would pass the equality below.
            EXPECT_FALSE(outputs(from_file).empty());
            EXPECT_EQ(outputs(built_in), outputs(from_file));
        }
    }
}

// An error that names a place in the script names the same line either way;
// only the chunk name differs: the file's path, or NAME.lua built in.
TEST(Builtins, ErrorsOfTheScriptFileNameItsPath)
{
    // A preview path inside a missing folder makes every run fail, so each one prints an error.
    for (const std::string name : {"megadrive", "sms"}) {
        SCOPED_TRACE(name);
        std::string err[2];
        // Pass 0 runs the built-in and pass 1 the script file. Both read pic.png relative to the
        // folder they run in.
        for (int file = 0; file < 2; ++file) {
            temp_dir dir;
            write_png(dir.file("pic.png"), sample());
            const std::string script =
                std::string(TILVERT_SOURCE_DIR) + "/converters/" + name + ".lua";
            run_result r = run_tilvert(
                {file ? script : "console=" + name, "preview=no/such/folder/shown.png", "pic.png"},
                dir.path);
            EXPECT_EQ(r.status, 1);
            err[file] = r.err;
        }
        // The built-in megadrive's message names megadrive.lua, and the built-in sms's names
        // converter.lua.
        const std::string chunk =
            (name == "megadrive" ? "megadrive" : "converter") + std::string(".lua:");
        ASSERT_NE(err[0].find("(" + chunk), std::string::npos) << err[0];
        // Inserting the converters folder before the chunk name turns the built-in's megadrive.lua
        // into the file's path. The sms messages get no rewrite and must already match.
        if (name == "megadrive")
            err[0].replace(err[0].find(chunk), 0, std::string(TILVERT_SOURCE_DIR) + "/converters/");
        EXPECT_EQ(err[1], err[0]);
    }
}

// megadrive is not in this list; the command-line tests show its help printing only "help".
TEST(Builtins, HelpOfEveryBuiltin)
{
    for (const char* name :
         {"sms", "gamegear", "gameboy", "nes", "snes", "gba", "pcengine", "megadrive-bin"}) {
        run_result r = run_tilvert({std::string("console=") + name, "help"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_NE(r.out.find("options (the first value is the default):"), std::string::npos)
            << name;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Previews: what the hardware shows, decoded from the bytes written.

namespace {

// One console's preview: the converter to run and its extra options, the colours per palette line,
// the number of lines, and whether colour 0 of a line shows the backdrop.
struct preview_target {
    std::string name;
    std::vector<std::string> options;
    int line_colours, lines;
    bool transparent_zero;
    // A palette entry's colour as the hardware shows it.
    std::function<std::array<uint8_t, 3>(const uint8_t*)> shown;
};

// A console's preview: its palette lines, and each entry as the hardware
// shows it (the DMG's shade as its grey, the NES's entry as it is).
preview_target previewed(const std::string& name)
{
    const console_facts& c = console(name);
    // The fields are set in declaration order, and shown is filled in below according to the
    // colour rule.
    preview_target t{c.converter, c.options, c.colours, c.lines, c.transparent_zero, {}};
    const colour_rule rule = c.colour;
    // There are three ways to show an entry: the DMG's grey shade, the NES entry as given, and,
    // for every other rule, each channel on its own through shown_channel.
    if (rule == colour_rule::dmg_shade)
        t.shown = [](const uint8_t* c) {
            // The grey uses the 299/587/114 luma weights. grey * 4 / 256 picks a band from 0 to 3,
            // and 3 minus that band indexes the shades. A grey of 200 lands in band 3 and shows
            // white; a grey of 50 lands in band 0 and shows black.
            const int grey = (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000;
            const uint8_t shown[4] = {255, 170, 85, 0};
            return std::array<uint8_t, 3>{shown[3 - grey * 4 / 256], shown[3 - grey * 4 / 256],
                                          shown[3 - grey * 4 / 256]};
        };
    else if (rule == colour_rule::nes_fixed)
        t.shown = [](const uint8_t* c) { return std::array<uint8_t, 3>{c[0], c[1], c[2]}; };
    else
        t.shown = [rule](const uint8_t* c) {
            return std::array<uint8_t, 3>{shown_channel(rule, c[0]), shown_channel(rule, c[1]),
                                          shown_channel(rule, c[2])};
        };
    return t;
}

// The tests below pick targets by position: element 0 is snes_4bpp and element 2 is gba.
const std::vector<preview_target> preview_targets = {
    previewed("snes_4bpp"),     previewed("snes_2bpp"), previewed("gba"), previewed("gameboy_cgb"),
    previewed("megadrive_bin"), previewed("pcengine"),  previewed("sms"), previewed("gamegear"),
    previewed("gameboy_dmg"),   previewed("nes"),
};

// Tiles on random lines (one line per tile, one per 16x16 area on the NES),
// some repeated mirrored, with partial tiles at the right and bottom edges.
png_picture random_lined_picture(const preview_target& t, unsigned seed)
{
    std::mt19937 rng(seed);
    png_picture p;
    // 51 x 37 pixels is 6 x 4 whole tiles, plus partial ones of 3 columns and 5 rows.
    p.width = 8 * 6 + 3;
    p.height = 8 * 4 + 5;
    // One random RGB triple for each entry of every line.
    const int entries = t.line_colours * t.lines;
    p.palette.resize(size_t(entries) * 3);
    for (uint8_t& c : p.palette)
        c = uint8_t(rng());
    p.indices.assign(size_t(p.width) * p.height, 0);
    const int area = std::string(t.name) == "nes" ? 2 : 1; // in tiles
    // The 7 x 5 cells cover the partial tiles too, and each cell draws its own line.
    for (uint32_t ty = 0; ty < 5; ++ty)
        for (uint32_t tx = 0; tx < 7; ++tx) {
            const int line = int(rng() % unsigned(t.lines));
            // Only a tile with a left neighbour can repeat it, about one time in three.
            const bool repeat = tx > 0 && rng() % 3 == 0;
            for (uint32_t y = ty * 8; y < std::min(p.height, ty * 8 + 8); ++y)
                for (uint32_t x = tx * 8; x < std::min(p.width, tx * 8 + 8); ++x) {
                    // The random colour is drawn even when a repeat replaces it, so the
                    // generator's sequence does not depend on which tiles repeat.
                    uint8_t colour = uint8_t(rng() % unsigned(t.line_colours));
                    // Repeats are kept to whole tiles, whose left neighbour is also whole. For x =
                    // tx * 8 the source is column tx * 8 - 1, the last column of the left tile.
                    // Taking that colour modulo line_colours puts the mirrored pattern on this
                    // tile's own line, which may differ from its neighbour's.
                    if (repeat && tx < 6 && ty < 4) // the tile to the left, mirrored
                        colour =
                            p.indices[y * p.width + (tx * 8 - 1 - (x - tx * 8))] % t.line_colours;
                    p.indices[y * p.width + x] = uint8_t(line * t.line_colours + colour);
                }
            (void)area;
        }
    // Each pixel keeps its colour but takes the line of the top-left pixel of its 16 x 16 area, so
    // the whole area shares one line.
    if (area == 2) // one line per 16x16 area
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                const uint8_t corner = p.indices[(y / 16 * 16) * p.width + x / 16 * 16];
                p.indices[y * p.width + x] = uint8_t(corner / t.line_colours * t.line_colours +
                                                     p.indices[y * p.width + x] % t.line_colours);
            }
    return p;
}

// The picture as the hardware shows it, over its whole tiles.
std::vector<uint8_t> expected_screen(const preview_target& t, const png_picture& p)
{
    std::vector<uint8_t> rgb;
    // Only whole tiles are compared, so a 51 x 37 picture gives a 48 x 32 screen.
    for (uint32_t y = 0; y < p.height / 8 * 8; ++y)
        for (uint32_t x = 0; x < p.width / 8 * 8; ++x) {
            int index = p.indices[y * p.width + x];
            // Colour 0 of any line shows palette entry 0.
            if (t.transparent_zero && index % t.line_colours == 0)
                index = 0; // the backdrop
            auto c = t.shown(&p.palette[size_t(index) * 3]);
            rgb.insert(rgb.end(), c.begin(), c.end());
        }
    return rgb;
}

TEST(Preview, ShowsThePictureAtHardwarePrecision)
{
    for (const preview_target& t : preview_targets) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(t.name) + (t.options.empty() ? "" : " " + t.options[0]) +
                         " seed " + std::to_string(seed));
            temp_dir dir;
            png_picture p = random_lined_picture(t, seed);
            write_png(dir.file("pic.png"), p);
            // format=bin, with a preview written into the run's folder.
            std::vector<std::string> args{std::string("console=") + t.name, "format=bin",
                                          "preview=" + dir.file("preview.png")};
            // The target's own options go before the picture.
            args.insert(args.end(), t.options.begin(), t.options.end());
            args.push_back(dir.file("pic.png"));
            run_result r = run_tilvert(args);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            uint32_t width = 0, height = 0;
            std::vector<uint8_t> shown = read_shown_rgb(dir.file("preview.png"), &width, &height);
            // The preview covers whole tiles only.
            EXPECT_EQ(width, p.width / 8 * 8);
            EXPECT_EQ(height, p.height / 8 * 8);
            EXPECT_TRUE(shown == expected_screen(t, p));
        }
    }
}

// An encoder broken on purpose (its bytes rotated by one) gives a preview
// that differs: the preview is decoded from what was written.
TEST(Preview, ShowsABrokenEncoder)
{
    temp_dir dir;
    // Element 2 of preview_targets is the gba target.
    const preview_target& gba = preview_targets[2];
    png_picture p = random_lined_picture(gba, 3);
    write_png(dir.file("pic.png"), p);
    // The script wraps tilvert.packed so that each string it returns is rotated left by one byte,
    // then runs the shipped gba converter with that wrapper in place.
    write_file(
        dir.file("broken.lua"),
        "local packed = tilvert.packed\n"
        "tilvert.packed = function(...) local s = packed(...) return s:sub(2) .. s:sub(1, 1) end\n"
        "dofile('" +
            std::string(TILVERT_SOURCE_DIR) + "/converters/gba.lua')\n");
    // The built-in must reproduce the screen, and the broken script must not.
    for (const std::string& script : {std::string("console=gba"), dir.file("broken.lua")}) {
        run_result r = run_tilvert(
            {script, "format=bin", "preview=" + dir.file("preview.png"), dir.file("pic.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        uint32_t width = 0, height = 0;
        const bool same =
            read_shown_rgb(dir.file("preview.png"), &width, &height) == expected_screen(gba, p);
        EXPECT_EQ(same, script == "console=gba");
    }
}

// The sheet: written tiles 16 a row, a 1-pixel grid between them.
TEST(Preview, SheetOfTheWrittenTiles)
{
    temp_dir dir;
    // Element 0 is snes_4bpp, whose 6 x 4 whole tiles give the sheet's 24 tiles.
    png_picture p = random_lined_picture(preview_targets[0], 4);
    write_png(dir.file("pic.png"), p);
    // With optimize=no, each of the 24 whole cells is expected as its own tile on the sheet.
    run_result r = run_tilvert({"console=snes", "format=bin", "optimize=no",
                                "sheet=" + dir.file("sheet.png"), dir.file("pic.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> sheet = read_shown_rgb(dir.file("sheet.png"), &width, &height);
    EXPECT_EQ(width, 16u * 8 + 15); // 24 tiles: two rows of 16
    EXPECT_EQ(height, 2u * 8 + 1);
    // Tile 7 (the first row's 8th cell) is the picture's cell (1, 1).
    std::vector<uint8_t> screen = expected_screen(preview_targets[0], p);
    // Tile 7, with 6 cells to a row, is cell (1, 1). On the sheet it starts at x 7 * 9 = 63, since
    // each tile takes 8 pixels plus a grid column; on the screen it starts at pixel (8, 8).
    const uint32_t screen_width = p.width / 8 * 8;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sheet[(y * width + 7 * 9 + x) * 3 + c],
                          screen[((8 + y) * screen_width + 8 + x) * 3 + c]);
}

// Maps in screen blocks and in columns decode back to the rows.
TEST(Layouts, BlocksAndColumnsHoldTheRowMap)
{
    temp_dir dir;
    png_picture p;
    // 512 x 256 pixels is 64 x 32 tiles: two 32 x 32 blocks side by side.
    p.width = 64 * 8;
    p.height = 32 * 8;
    p.palette = test_palette(16);
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < p.width * p.height; ++i)
        p.indices.push_back(uint8_t(rng() % 16));
    write_png(dir.file("pic.png"), p);
    // Runs the gba converter with the given layout and reads its map as little-endian 16-bit
    // entries.
    auto map_of = [&](const std::string& layout) {
        run_result r =
            run_tilvert({"console=gba", "format=bin", "layout=" + layout, dir.file("pic.png")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string map = read_file(dir.file("pic.map.bin"));
        std::vector<uint16_t> entries;
        for (size_t i = 0; i + 1 < map.size(); i += 2)
            entries.push_back(uint16_t(uint8_t(map[i]) | uint8_t(map[i + 1]) << 8));
        return entries;
    };
    const std::vector<uint16_t> rows = map_of("rows"), blocks = map_of("blocks"),
                                columns = map_of("columns");
    ASSERT_EQ(rows.size(), 64u * 32);
    ASSERT_EQ(blocks.size(), rows.size());
    ASSERT_EQ(columns.size(), rows.size());
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // In blocks, the map holds each 32 x 32 block in turn, row by row within it. For
            // example, x 40, y 3 sits at 1024 + 3 * 32 + 8 = 1128, against 3 * 64 + 40 = 232 in
            // rows. In columns the map runs top to bottom, at x * 32 + y.
            EXPECT_EQ(blocks[(x / 32) * 1024 + y * 32 + x % 32], rows[y * 64 + x]);
            EXPECT_EQ(columns[x * 32 + y], rows[y * 64 + x]);
        }

    // Sixteen by eight pixels is 2 x 1 tiles, a multiple of 32 in neither direction.
    write_png(dir.file("narrow.png"),
              picture_from_rows(std::vector<std::string>(8, "0123456701234567")));
    run_result r = run_tilvert({"console=snes", "layout=blocks", dir.file("narrow.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "layout=blocks needs a map whose width and height in tiles are multiples of "
                     "32; this one is 2 x 1 tiles\n");
    // The failed run leaves no narrow.h behind.
    EXPECT_FALSE(file_exists(dir.file("narrow.h")));
}

// Option values and keys a converter does not know end the run with status 1.
TEST(Options, UnknownValuesAndKeysFail)
{
    temp_dir dir;
    write_png(dir.file("pic.png"), picture_from_rows(std::vector<std::string>(8, "01234567")));
    // Each case holds its arguments and the start of what the run prints on standard output.
    struct option_case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"console=nes", "format=gas"}, "Unknown format: gas (use c, bin, ca65)\n"},
        {{"console=sms", "optimise=no"},
         "Unknown option: optimise (use format, optimize, base, priority, layout, out, "},
        {{"console=gba", "out=" + dir.file("missing")},
         "Bad out: " + dir.file("missing") + " (no such folder)\n"},
    };
    for (const option_case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("pic.png"));
        run_result r = run_tilvert(args);
        // The list of accepted keys goes on past what is shown here.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        // However long the key list is, the message ends with a newline.
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.status, 1);
    }
    // When out= names an existing folder, the outputs go there instead of into the picture's own
    // folder.
    std::filesystem::create_directory(dir.file("gfx"));
    run_result r =
        run_tilvert({"console=gba", "format=bin", "out=" + dir.file("gfx"), dir.file("pic.png")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(dir.file("gfx/pic.tiles.bin")));
    EXPECT_FALSE(file_exists(dir.file("pic.tiles.bin")));
}

} // namespace

// ---------------------------------------------------------------------------
// Shared tile sets: a level drawn from the tiles of a tile set picture.

namespace {

// GBA text background: tiles of 4 bits a pixel, left pixel low; 16-bit map
// entries, tile in bits 0-9, flips in 10 and 11, palette in 12-15.
std::vector<int> decode_gba(const std::string& tiles, const std::string& map, uint32_t columns,
                            uint32_t rows)
{
    // A pixel stays -1 where its entry names a tile beyond the tile data, so a bad index shows up
    // in the comparison.
    std::vector<int> indices(size_t(columns) * 8 * rows * 8, -1);
    for (uint32_t k = 0; k < columns * rows; ++k) {
        // Entries are little-endian, two bytes per cell, in row order.
        const int entry = uint8_t(map[2 * k]) | uint8_t(map[2 * k + 1]) << 8;
        const size_t tile = size_t(entry & 1023);
        if ((tile + 1) * 32 > tiles.size())
            continue;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Bit 10 flips left to right and bit 11 top to bottom; the source pixel is read
                // from the flipped position.
                const int sx = entry >> 10 & 1 ? 7 - x : x, sy = entry >> 11 & 1 ? 7 - y : y;
                // A tile takes 32 bytes, 4 per row, with two pixels to a byte and the odd pixel in
                // the high nibble.
                const int colour = uint8_t(tiles[tile * 32 + size_t(sy) * 4 + size_t(sx) / 2]) >>
                                       (sx % 2 ? 4 : 0) &
                                   15;
                // The value is the palette line times 16 plus the colour, counting entries the
                // same way as the picture's indices.
                indices[(size_t(k / columns) * 8 + size_t(y)) * columns * 8 + (k % columns) * 8 +
                        size_t(x)] = (entry >> 12) * 16 + colour;
            }
    }
    return indices;
}

TEST(SharedTileSet, LevelDecodedAgainstTheTileSet)
{
    temp_dir dir;
    // The tile set: three tiles on line 0.
    std::vector<std::string> set_rows(8);
    std::mt19937 rng(9);
    for (std::string& row : set_rows)
        for (int x = 0; x < 24; ++x)
            row += "0123456789abcdef"[rng() % 16];
    png_picture set = picture_from_rows(set_rows);
    set.palette = test_palette(32);
    write_png(dir.file("set.png"), set);
    // The level: tile 2 mirrored, tile 0 on line 1, and a tile of its own.
    png_picture level = set;
    level.width = 24;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            level.indices[y * 24 + x] = set.indices[y * 24 + 16 + 7 - x];
            level.indices[y * 24 + 8 + x] = uint8_t(set.indices[y * 24 + x] + 16);
            level.indices[y * 24 + 16 + x] = uint8_t((x * 3 + y) % 16);
        }
    write_png(dir.file("level.png"), level);

    // The set is converted alone first, writing set.tiles.bin, which the level's map is decoded
    // against.
    run_result alone = run_tilvert({"console=gba", "format=bin", dir.file("set.png")});
    ASSERT_EQ(alone.status, 0) << alone.err;
    run_result r = run_tilvert(
        {"console=gba", "format=bin", "tileset=" + dir.file("set.png"), dir.file("level.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The set has 3 tiles (0-2), so the one new tile is numbered 3.
    EXPECT_EQ(r.err, "warning: 1 tiles are not in the tile set " + dir.file("set.png") +
                         "; they are written as tiles 3 to 3\n");
    const std::string set_tiles = read_file(dir.file("set.tiles.bin"));
    const std::string level_tiles = read_file(dir.file("level.tiles.bin"));
    EXPECT_EQ(set_tiles.size(), 3u * 32);
    EXPECT_EQ(level_tiles.size(), 1u * 32);
    // Map entries index the set's tiles followed by the level's, so the two files are joined
    // before decoding.
    std::vector<int> shown =
        decode_gba(set_tiles + level_tiles, read_file(dir.file("level.map.bin")), 3, 1);
    EXPECT_EQ(shown, std::vector<int>(level.indices.begin(), level.indices.end()));

    // Strict: the tile of its own is an error, nothing is written.
    std::filesystem::remove(dir.file("level.tiles.bin"));
    r = run_tilvert({"console=gba", "format=bin", "tileset=" + dir.file("set.png"),
                     "tileset_strict=yes", dir.file("level.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "1 tiles are not in the tile set " + dir.file("set.png") +
                         ": the cells at x 16, y 0\n");
    // level.tiles.bin was removed before this run, so its absence shows that the strict run wrote
    // nothing.
    EXPECT_FALSE(file_exists(dir.file("level.tiles.bin")));

    // A colour the tile set's palette lacks.
    level.palette[3 * 17] = 1;
    write_png(dir.file("odd.png"), level);
    r = run_tilvert(
        {"console=gba", "format=bin", "tileset=" + dir.file("set.png"), dir.file("odd.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is in no line of " + dir.file("set.png")), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(dir.file("odd.tiles.bin")));
}

} // namespace

// ---------------------------------------------------------------------------
// Compressed output: every format a target offers unpacks, with a decoder
// written apart from the compressors, to the bytes written without it.

#include "decompress.h"

namespace {

TEST(CompressedOutput, UnpacksToTheRawFiles)
{
    // Each console, with the compress= values it offers.
    const std::vector<std::pair<std::string, std::vector<std::string>>> offered = {
        {"gba", {"lz77", "rle", "huffman", "huffman4"}},
        {"snes", {"lz77"}},
        {"sms", {"aplib", "zx0"}},
        {"gamegear", {"aplib", "zx0"}},
        {"gameboy", {"zx0", "gbcompress"}},
        {"nes", {"zx0", "nesrle"}},
        {"pcengine", {"zx0"}},
        {"megadrive-bin", {"aplib", "lz4w"}},
    };
    temp_dir dir;
    write_png(dir.file("pic.png"), sample());
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    for (const auto& [name, formats] : offered) {
        // The uncompressed files are read before the compressed runs overwrite them under the same
        // names.
        run_result raw = run_tilvert({"console=" + name, "format=bin", dir.file("pic.png")});
        ASSERT_EQ(raw.status, 0) << name << raw.err;
        const std::string tiles = read_file(dir.file("pic.tiles.bin")),
                          map = read_file(dir.file("pic.map.bin"));
        for (const std::string& format : formats) {
            SCOPED_TRACE(name + " " + format);
            // compress_map=yes compresses the map as well as the tiles.
            run_result r = run_tilvert({"console=" + name, "format=bin", "compress=" + format,
                                        "compress_map=yes", dir.file("pic.png")});
            ASSERT_EQ(r.status, 0) << r.err;
            // The PC Engine's SDK reads the classic stream.
            const std::string stream = name == "pcengine" ? "zx0classic" : format;
            EXPECT_EQ(decompress(stream, bytes(read_file(dir.file("pic.tiles.bin")))),
                      bytes(tiles));
            EXPECT_EQ(decompress(stream, bytes(read_file(dir.file("pic.map.bin")))), bytes(map));
        }
    }
    // A format that another console offers is refused, and the message lists this console's own
    // choices.
    run_result r = run_tilvert({"console=nes", "compress=lz77", dir.file("pic.png")});
    EXPECT_EQ(r.out, "Unknown compress: lz77 (use none, zx0, nesrle)\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace

namespace {

// priority=picture: bit 7 of a tile's indices is its priority, as SGDK users
// draw; colour 0 says nothing, and a tile that mixes gets a warning.
TEST(MegadrivePriority, FromBit7OfThePicture)
{
    temp_dir dir;
    png_picture p;
    // Three 8 x 8 tiles with the same pattern, so each map entry points at tile 0.
    p.width = 24;
    p.height = 8;
    p.palette = test_palette(256);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            const uint8_t colour = uint8_t((x % 8 + y) % 16);
            // Tile 0 is wholly in front, tile 1 wholly behind, and tile 2 in front only on its top
            // row, which makes it mix.
            const uint8_t in_front = x < 8 || (x >= 16 && y == 0) ? 0x80 : 0;
            p.indices.push_back(uint8_t(colour == 0 ? 0 : in_front | 0x10 | colour));
        }
    write_png(dir.file("pic.png"), p);
    run_result r = run_tilvert({"console=megadrive-bin", "priority=picture", dir.file("pic.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: the tile at x 16, y 0 mixes pixels in front (bit 7 set) and behind "
                     "and is drawn in front (tiles that mix: 1)\n");
    const std::string map = read_file(dir.file("pic.map.bin"));
    // Read as big-endian words, the entries are 0xa000, 0x2000 and 0xa000, which differ only in
    // bit 15, the priority; the mixed tile is drawn in front.
    ASSERT_EQ(map.size(), 6u);
    // One tile on line 1: in front, behind, and in front again (mixed).
    EXPECT_EQ(map, std::string("\xa0\x00\x20\x00\xa0\x00", 6));
}

} // namespace
