// The Mega Drive converter's outputs read by real toolchains: the ".s" file
// assembled by the GNU assembler for the 68000, the ".h" file compiled by gcc,
// both giving the bytes the console loads (big-endian words, 32 bytes a tile).

#include "conversion.h"
#include "logo_picture.h"
#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string assembler = "/usr/bin/m68k-linux-gnu-as";
const std::string objcopy = "/usr/bin/m68k-linux-gnu-objcopy";
const std::string compiler = "/usr/bin/gcc";

std::string word(unsigned value)
{
    return {char(value >> 8 & 0xff), char(value & 0xff)};
}

std::string words(const std::vector<unsigned>& values)
{
    std::string bytes;
    for (unsigned v : values)
        bytes += word(v);
    return bytes;
}

// Tile n (from 0) of the logo: each pixel row's 8 hex digits are its 4 bytes,
// left pixel in the high nibble.
std::string logo_tile_bytes(int n)
{
    std::string bytes;
    for (const std::string& row : logo_rows)
        for (int x = 0; x < 8; x += 2)
            bytes += char(std::stoi(row.substr(size_t(n * 8 + x), 2), nullptr, 16));
    return bytes;
}

const std::string logo_palette_words =
    words({0x0000, 0x0eee, 0x000e, 0x0a26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

void expect_tool(const std::string& path)
{
    ASSERT_TRUE(file_exists(path)) << path << " missing: run tools/install-deps.sh";
}

} // namespace

TEST(MegadriveToolchains, GasOutputAssemblesToTheConsoleBytes)
{
    expect_tool(assembler);
    expect_tool(objcopy);
    png_picture tiny = picture_from_rows({"1111", "1111", "1111", "1111"}, 8);
    tiny.palette = {0, 0, 0, 255, 255, 255};

    struct assembly_case {
        std::string name;
        png_picture picture;
        std::vector<std::string> options;
        std::string bytes;
    };
    const assembly_case cases[] = {
        {"logo",
         logo_picture(),
         {"format=gas"},
         words({32, 8}) + logo_tile_bytes(0) + logo_tile_bytes(1) +
             words({0x0000, 0x0001, 0x0800, 0x1000}) + logo_palette_words},
        {"logo",
         logo_picture(),
         {"format=gas", "optimize=no"},
         words({32, 8}) + logo_tile_bytes(0) + logo_tile_bytes(1) + logo_tile_bytes(2) +
             logo_tile_bytes(3) + logo_palette_words},
        // No tile and no map word: labels with nothing under them.
        {"tiny", tiny, {"format=gas"}, words({4, 4, 0x0000, 0x0eee}) + std::string(28, '\0')},
    };
    for (const assembly_case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.options.back());
        conversion run = convert_megadrive(c.picture, c.options, c.name);
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        const temp_dir& dir = run.dir;
        const std::string source = dir.file("gfx/" + c.name + ".s");
        run_result as = run_command({assembler, "-o", dir.file("data.o"), source});
        EXPECT_EQ(as.status, 0);
        EXPECT_EQ(as.err, ""); // not even a warning
        run_result copy =
            run_command({objcopy, "-O", "binary", dir.file("data.o"), dir.file("data.bin")});
        ASSERT_EQ(copy.status, 0) << copy.err;
        EXPECT_EQ(read_file(dir.file("data.bin")), c.bytes);
    }
}

TEST(MegadriveToolchains, HeaderCompilesAndHoldsTheConsoleValues)
{
    expect_tool(compiler);
    // Dumps what the header declares, words big-endian as the console reads them.
    const std::string dump = R"(#include <stdio.h>
#include "gfx/logo.h"

static void word(unsigned value)
{
    putchar((value >> 8) & 0xff);
    putchar(value & 0xff);
}

int main(void)
{
    size_t i;
    word(logo_width);
    word(logo_height);
    for (i = 0; i < sizeof logo_tile; ++i)
        putchar(logo_tile[i]);
    for (i = 0; i < sizeof logo_map / sizeof logo_map[0]; ++i)
        word(logo_map[i]);
    for (i = 0; i < sizeof logo_pal / sizeof logo_pal[0]; ++i)
        word(logo_pal[i]);
    return 0;
}
)";

    struct header_case {
        std::vector<std::string> options;
        std::string bytes;
    };
    const header_case cases[] = {
        {{},
         words({32, 8}) + logo_tile_bytes(0) + logo_tile_bytes(1) +
             words({0x0000, 0x0001, 0x0800, 0x1000}) + logo_palette_words},
        // The header keeps its map without merging: the tiles in order.
        {{"optimize=no"},
         words({32, 8}) + logo_tile_bytes(0) + logo_tile_bytes(1) + logo_tile_bytes(2) +
             logo_tile_bytes(3) + words({0, 1, 2, 3}) + logo_palette_words},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "merged" : c.options[0]);
        conversion run = convert_megadrive(logo_picture(), c.options);
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        const temp_dir& dir = run.dir;
        write_file(dir.file("dump.c"), dump);
        run_result cc = run_command({compiler, "-std=c99", "-pedantic", "-Wall", "-Wextra",
                                     "-Werror", "-o", dir.file("dump"), dir.file("dump.c")},
                                    dir.path);
        ASSERT_EQ(cc.status, 0) << cc.err;
        run_result values = run_command({dir.file("dump")});
        EXPECT_EQ(values.status, 0);
        EXPECT_EQ(values.out, c.bytes);
    }
}

// tileset= and sprites= on the built-in, assembled: a level drawn from the
// logo's tiles writes only the tile the logo lacks, its map pointing into
// the logo's; a sprite sheet gives the tiles and frame tables that
// megadrive-bin writes (its own tests decode those), frame pointers left to
// the linker, in the GNU and the Motorola-style sources alike.
TEST(MegadriveToolchains, TileSetAndSpritesAssembleToTheConsoleBytes)
{
    expect_tool(assembler);
    expect_tool(objcopy);
    temp_dir dir;
    const auto assembled = [&](const std::string& source, bool motorola = false) {
        std::vector<std::string> command = {assembler, "-o", dir.file("data.o"), dir.file(source)};
        if (motorola)
            command.insert(command.begin() + 1, "--mri");
        run_result as = run_command(command);
        EXPECT_EQ(as.status, 0) << as.err;
        EXPECT_EQ(as.err, "");
        run_result copy =
            run_command({objcopy, "-O", "binary", dir.file("data.o"), dir.file("data.bin")});
        EXPECT_EQ(copy.status, 0) << copy.err;
        return read_file(dir.file("data.bin"));
    };

    write_png(dir.file("logo.png"), logo_picture());
    // Logo cell 2 (tile 0 mirrored), logo cell 1, and a tile of its own.
    png_picture level = logo_picture();
    level.width = 24;
    level.indices.clear();
    const std::string own = "12333210";
    for (int y = 0; y < 8; ++y)
        for (const std::string& part :
             {logo_rows[size_t(y)].substr(16, 8), logo_rows[size_t(y)].substr(8, 8), own})
            for (char c : part)
                level.indices.push_back(uint8_t(std::stoi(std::string(1, c), nullptr, 16)));
    write_png(dir.file("level.png"), level);
    std::string own_bytes;
    for (int y = 0; y < 8; ++y)
        own_bytes += std::string("\x12\x33\x32\x10", 4);

    run_result r =
        run_tilvert({"console=megadrive", "format=gas", "tileset=logo.png", "level.png"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "warning: 1 tiles are not in the tile set logo.png; they are written as "
                     "tiles 2 to 2\n");
    EXPECT_EQ(assembled("level.s"),
              words({24, 8}) + own_bytes + words({0x0800, 0x0001, 0x0002}) + logo_palette_words);

    std::filesystem::remove(dir.file("level.s"));
    r = run_tilvert(
        {"console=megadrive", "format=gas", "tileset=logo.png", "tileset_strict=yes", "level.png"},
        dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "1 tiles are not in the tile set logo.png: the cells at x 16, y 0\n");
    EXPECT_FALSE(file_exists(dir.file("level.s")));

    // Two 16x16 frames on palette lines 0 and 1, colours whose channels are
    // 0 or 255 (both converters' scalings agree on those), transparent
    // corners.
    png_picture sheet;
    sheet.width = 32;
    sheet.height = 16;
    for (int i = 0; i < 32; ++i)
        for (int bit : {1, 2, 4})
            sheet.palette.push_back(uint8_t((i * 5 + i / 3) & bit ? 255 : 0));
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            sheet.indices.push_back(
                uint8_t(x % 16 < 3 && y < 5 ? 0 : (x / 16) * 16 + (x * 7 + y * 3) % 15 + 1));
    write_png(dir.file("sheet.png"), sheet);
    r = run_tilvert({"console=megadrive", "format=gas", "sprites=16x16", "sheet.png"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_tilvert({"console=megadrive-bin", "sprites=16x16", "sheet.png"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(assembled("sheet.s"),
              read_file(dir.file("sheet.tiles.bin")) + read_file(dir.file("sheet.sprites.bin")) +
                  std::string(8, '\0') + read_file(dir.file("sheet.pal.bin")));
    // The Motorola-style source, through the assembler's MRI mode.
    const std::string gas_bytes = assembled("sheet.s");
    r = run_tilvert({"console=megadrive", "format=asm", "sprites=16x16", "sheet.png"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(assembled("sheet.asm", true), gas_bytes);
}
