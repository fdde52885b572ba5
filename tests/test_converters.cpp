// The converter scripts in converters/: hand-worked bytes for each target,
// a decoder that rebuilds random pictures from the binary output, the text
// formats assembled or compiled back to the same bytes, and their messages.

#include "consoles.h"
#include "conversion.h"
#include "golden.h"
#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A converter of converters/ and its options, as the program takes them.
std::vector<std::string> script_args(const std::string& script, std::vector<std::string> options)
{
    // The converter's path goes in front of its options, so the vector is the argument list the
    // program receives; the options arrive by value, so the caller's list is left as it was.
    options.insert(options.begin(), converter_path(script));
    return options;
}

// Cases print as their titles, which also name the tests.
template <class Case>
requires requires(const Case& c)
{
    // The constraint limits this overload to types with a title member, so googletest's own
    // printers stay in use for every other type.
    c.title;
}
// Found by googletest through argument-dependent lookup because the case structs live in this same
// namespace; failure messages then show a case's title instead of its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.title;
}

// Name generator for INSTANTIATE_TEST_SUITE_P: each test is named after its case's title, so
// titles within one suite must differ and use only letters, digits and underscores, as all of them
// here do.
struct by_title {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.title;
    }
};

// Returns a copy with one option appended; taking the vector by value lets calls nest, as in
// plus(plus(options, a), b), while a case's own options stay unchanged.
std::vector<std::string> plus(std::vector<std::string> options, const std::string& more)
{
    options.push_back(more);
    return options;
}

// Two lowercase hex digits per byte, high nibble first, with one space between bytes and none at
// the ends: bytes 0x1b and 0x00 give "1b 00", and an empty string gives "". A failing comparison
// then prints readable byte lists.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Reading each byte as unsigned char keeps values above 0x7f from turning negative before the
    // shift.
    for (unsigned char b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Each zero carries its own leading space, so the result joins onto a string that ends in a byte:
// "55 33" + zeros(2) is "55 33 00 00", and zeros(0) adds nothing.
std::string zeros(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " 00";
    return text;
}

// Looks a program up as a shell does, trying each directory of PATH in order and returning the
// first executable match; with PATH unset it searches /usr/bin and then /bin.
std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last entry, after a trailing colon, be tried too; once the final entry
    // is done, start passes the end and the loop stops.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty PATH entry yields "/" followed by the name, a file at the root.
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // With no match nothing fails here; the returned path keeps the tool's name, so the messages
    // that quietly streams with argv[0] still name the tool.
    return "/nonexistent/" + name;
}

// A picture of 8x8 cells side by side: each cell is 8 rows of 8 hex digits,
// plus an offset added to every index (to move the cell to a palette line).
struct cell_rows {
    // Eight strings of eight hex digits, one per pixel row of the cell.
    std::vector<std::string> rows;
    int offset = 0;
};

// Lays the cells left to right in one 8-pixel-high strip: cell n's digit at (x, y) lands at column
// n * 8 + x of row y, plus the cell's offset. Three cells give a 24x8 picture; the palette is used
// as given.
png_picture cells_picture(const std::vector<cell_rows>& cells, std::vector<uint8_t> palette)
{
    png_picture p;
    p.width = uint32_t(cells.size() * 8);
    p.height = 8;
    p.palette = std::move(palette);
    // One index byte per pixel, row by row: width times eight rows.
    p.indices.resize(size_t(p.width) * 8);
    for (size_t n = 0; n < cells.size(); ++n)
        for (size_t y = 0; y < 8; ++y)
            for (size_t x = 0; x < 8; ++x)
                p.indices[y * p.width + n * 8 + x] = uint8_t(
                    std::stoi(cells[n].rows[y].substr(x, 1), nullptr, 16) + cells[n].offset);
    return p;
}

// Flattens RGB triples into the palette's byte list: {{255, 128, 64}, {0, 0, 0}} becomes 255 128
// 64 0 0 0.
std::vector<uint8_t> colours(const std::vector<std::vector<int>>& entries)
{
    std::vector<uint8_t> palette;
    for (const auto& e : entries)
        palette.insert(palette.end(), e.begin(), e.end());
    return palette;
}

// Tile A holds the sample row 0..7 (4 bits) or 0123 0123 (2 bits) on top and
// one pixel in its bottom row; "turned" is A mirrored both ways.
const std::vector<std::string> blank_rows(6, "00000000");
// A tile of eight rows: the given top row, six blank rows, then the given bottom row.
std::vector<std::string> tile_rows(const std::string& top, const std::string& bottom)
{
    std::vector<std::string> rows{top};
    rows.insert(rows.end(), blank_rows.begin(), blank_rows.end());
    rows.push_back(bottom);
    return rows;
}
const std::vector<std::string> a4 = tile_rows("01234567", "80000000");
// Mirroring a4 both ways reverses each row and swaps top with bottom: "01234567" becomes the
// bottom row "76543210" and "80000000" becomes the top row "00000008". A target with both flip
// bits can therefore draw this cell with tile A.
const std::vector<std::string> a4_turned = tile_rows("00000008", "76543210");
const std::vector<std::string> a2 = tile_rows("01230123", "30000000");
// The same turn for the 2-bit tile: "01230123" becomes "32103210" at the bottom and "30000000"
// becomes "00000003" at the top.
const std::vector<std::string> a2_turned = tile_rows("00000003", "32103210");

// Colour 1 is the sample colour #FF8040, colour 1 of palette line 1 white.
std::vector<uint8_t> sample_palette(int line_colours)
{
    // Always 32 RGB entries, all black at first; entry 1 is set to #FF8040 and entry line_colours
    // + 1 to white, which is entry 17 for 16-colour lines and entry 5 for 4-colour lines.
    std::vector<uint8_t> p(32 * 3, 0);
    p[3] = 255, p[4] = 128, p[5] = 64;
    p[3 * (line_colours + 1)] = p[3 * (line_colours + 1) + 1] = p[3 * (line_colours + 1) + 2] = 255;
    return p;
}

// A, A turned, and A on palette line 1.
png_picture sample4()
{
    return cells_picture({{a4}, {a4_turned}, {a4, 16}}, sample_palette(16));
}
png_picture sample2()
{
    return cells_picture({{a2}, {a2_turned}, {a2, 4}}, sample_palette(4));
}
// The DMG has one palette: A, A turned and A again, in four greys.
png_picture sample_dmg()
{
    // The third cell repeats a2 with no offset, so it can only match tile A; indices 0 to 3 are
    // white, light grey, dark grey and black.
    return cells_picture({{a2}, {a2_turned}, {a2}},
                         colours({{255, 255, 255}, {170, 170, 170}, {85, 85, 85}, {0, 0, 0}}));
}

// ---------------------------------------------------------------------------
// Hand-worked bytes. Sample row 0..7 in planes: 55 33 0f 00; #FF8040 is SMS
// 1b, Game Gear 048f, 15-bit 221f, PC Engine 013a, Mega Drive 048e.

struct sample_case {
    const char* title;
    std::string script;
    std::vector<std::string> options;
    // A function rather than a picture, so each test builds a fresh copy of its own.
    png_picture (*picture)();
    std::string tiles, map, pal; // hex of the binary files; pal "(missing)" when none
};

class SampleBytes : public ::testing::TestWithParam<sample_case> {};

TEST_P(SampleBytes, Binary)
{
    const sample_case& c = GetParam();
    // format=bin is appended after the case's own options, so every case writes the binary files.
    conversion run(script_args(c.script, plus(c.options, "format=bin")), c.picture());
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(hex(run.output("pic.tiles.bin")), c.tiles);
    EXPECT_EQ(hex(run.output("pic.map.bin")), c.map);
    // The output is compared with "(missing)" before hexing, so that text passes through unchanged
    // and a case can expect it, as the NES case does.
    EXPECT_EQ(run.output("pic.pal.bin") == "(missing)" ? "(missing)"
                                                       : hex(run.output("pic.pal.bin")),
              c.pal);
}

// Master System and Game Gear rows hold four plane bytes each, plane 0 first. Row 0, pixels 0 to
// 7, gives bit 0 as 01010101 = 55, bit 1 as 00110011 = 33, bit 2 as 00001111 = 0f and bit 3 as 00.
// The six blank rows take 24 bytes, and row 7, whose pixel 0 is 8, sets only the left bit of plane
// 3: 00 00 00 80.
const std::string a4_sms = "55 33 0f 00" + zeros(24) + " 00 00 00 80";
// The 4-bit layout of the Super Nintendo and PC Engine: planes 0 and 1 of all eight rows come
// first (55 33 for row 0, then zeros), then planes 2 and 3 (0f 00 for row 0, zeros, and 80 as row
// 7's plane 3), 32 bytes in all.
const std::string a4_snes = "55 33" + zeros(14) + " 0f" + zeros(14) + " 80";
// Two plane bytes per row: row "01230123" gives 55 33, the six blank rows give 12 zeros, and row
// 7, whose pixel 0 is 3, sets the left bit of both planes: 80 80.
const std::string a2_planes = "55 33" + zeros(12) + " 80 80";

INSTANTIATE_TEST_SUITE_P(
    Targets, SampleBytes,
    ::testing::Values(
        // Map: base $123 + priority, then H+V flip, then palette line 1.
        sample_case{"sms",
                    "sms.lua",
                    {"base=0x123", "priority=yes"},
                    sample4,
                    a4_sms,
                    "23 11 23 17 23 19",
                    "00 1b" + zeros(15) + " 3f" + zeros(14)},
        sample_case{"gamegear",
                    "gamegear.lua",
                    {"base=0x123", "priority=yes"},
                    sample4,
                    a4_sms,
                    "23 11 23 17 23 19",
                    "00 00 8f 04" + zeros(30) + " ff 0f" + zeros(28)},
        // No flips: A turned is a tile of its own; map bytes only; BGP e4.
        sample_case{"gameboy_dmg",
                    "gameboy.lua",
                    {"model=dmg", "base=0x10"},
                    sample_dmg,
                    a2_planes + " 01 01" + zeros(12) + " aa cc",
                    "10 11 10",
                    "e4"},
        // Tile bytes, then attributes: priority, priority + X + Y flip, palette 1.
        sample_case{"gameboy_cgb",
                    "gameboy.lua",
                    {"model=cgb", "base=0x10", "priority=yes"},
                    sample2,
                    a2_planes,
                    "10 10 10 80 e0 81",
                    "00 00 1f 22 00 00 00 00 00 00 ff 7f 00 00 00 00"},
        // Plane 0 of all rows, then plane 1; name table, then the attribute
        // byte: the right 16x16 area uses palette 1 (bits 2-3).
        sample_case{"nes",
                    "nes.lua",
                    {"base=0x20"},
                    sample2,
                    "55" + zeros(6) + " 80 33" + zeros(6) + " 80 01" + zeros(6) + " aa 01" +
                        zeros(6) + " cc",
                    "20 21 20 04",
                    "(missing)"},
        sample_case{"snes_4bpp",
                    "snes.lua",
                    {"base=0x123", "priority=yes"},
                    sample4,
                    a4_snes,
                    "23 21 23 e1 23 25",
                    "00 00 1f 22" + zeros(30) + " ff 7f" + zeros(28)},
        sample_case{"snes_2bpp",
                    "snes.lua",
                    {"bpp=2"},
                    sample2,
                    a2_planes,
                    "00 00 00 c0 00 04",
                    "00 00 1f 22 00 00 00 00 00 00 ff 7f 00 00 00 00"},
        sample_case{"gba",
                    "gba.lua",
                    {"base=0x123"},
                    sample4,
                    "10 32 54 76" + zeros(24) + " 08 00 00 00",
                    "23 01 23 0d 23 11",
                    "00 00 1f 22" + zeros(30) + " ff 7f" + zeros(28)},
        // No flips; the BAT word holds the palette in bits 12-15.
        sample_case{"pcengine",
                    "pcengine.lua",
                    {"base=0x123"},
                    sample4,
                    a4_snes + zeros(14) + " aa cc 00 01" + zeros(12) + " f0 00",
                    "23 01 24 01 23 11",
                    "00 00 3a 01" + zeros(30) + " ff 01" + zeros(28)},
        // Big-endian words; palette line in bits 13-14.
        sample_case{"megadrive_bin",
                    "megadrive-bin.lua",
                    {"base=0x123", "priority=yes"},
                    sample4,
                    "01 23 45 67" + zeros(24) + " 80 00 00 00",
                    "81 23 99 23 a1 23",
                    "00 00 04 8e" + zeros(30) + " 0e ee" + zeros(28)},
        // Without merging every cell is a tile of its own, with no flip bits.
        sample_case{"sms_optimize_no",
                    "sms.lua",
                    {"optimize=no"},
                    sample4,
                    a4_sms + " 00 00 00 01" + zeros(24) + " aa cc f0 00 " + a4_sms,
                    "00 00 01 00 02 08",
                    "00 1b" + zeros(15) + " 3f" + zeros(14)}),
    by_title());

// The same pictures in the text formats, compared with the files of
// tests/golden/converters/, one per case and named after it.
struct text_case {
    const char* title;
    std::string script;
    std::vector<std::string> options;
    png_picture (*picture)();
    // Extension of the single file the conversion must write: ".h" for C and ".s" for the
    // assembler formats.
    std::string suffix;
};

class SampleText : public ::testing::TestWithParam<text_case> {};

TEST_P(SampleText, Golden)
{
    const text_case& c = GetParam();
    // Only the case's options are passed, so cases with no format= expect the script's default to
    // give the ".h" file.
    conversion run(script_args(c.script, c.options), c.picture());
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    const std::map<std::string, std::string> files = run.outputs();
    // Exactly one file is allowed; ASSERT stops the test before begin() could be taken on an empty
    // map.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "pic" + c.suffix);
    // The golden file is named after the title plus the suffix, so cases that all write pic.h
    // still each have their own expected text.
    expect_golden("converters/" + std::string(c.title) + c.suffix, files.begin()->second);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SampleText,
    ::testing::Values(
        text_case{"sms_c", "sms.lua", {"base=0x123", "priority=yes"}, sample4, ".h"},
        text_case{
            "sms_gas", "sms.lua", {"format=gas", "base=0x123", "priority=yes"}, sample4, ".s"},
        text_case{"gamegear_c", "gamegear.lua", {"format=c"}, sample4, ".h"},
        text_case{"gamegear_gas", "gamegear.lua", {"format=gas"}, sample4, ".s"},
        text_case{"gameboy_dmg_c", "gameboy.lua", {}, sample_dmg, ".h"},
        text_case{"gameboy_cgb_gas",
                  "gameboy.lua",
                  {"model=cgb", "format=gas", "priority=yes"},
                  sample2,
                  ".s"},
        text_case{"nes_c", "nes.lua", {}, sample2, ".h"},
        text_case{"nes_ca65", "nes.lua", {"format=ca65"}, sample2, ".s"},
        text_case{"snes_c", "snes.lua", {"base=0x123", "priority=yes"}, sample4, ".h"},
        text_case{
            "snes_ca65", "snes.lua", {"format=ca65", "base=0x123", "priority=yes"}, sample4, ".s"},
        text_case{"gba_c", "gba.lua", {"base=0x123"}, sample4, ".h"},
        text_case{"gba_gas", "gba.lua", {"format=gas", "base=0x123"}, sample4, ".s"},
        text_case{"pcengine_c", "pcengine.lua", {"base=0x123"}, sample4, ".h"}),
    by_title());

// A picture smaller than a tile gives empty data; C cannot declare an empty
// array, so it says so instead, and the names stay valid identifiers.
TEST(ConverterText, EmptyPictureAndNameThatIsNoIdentifier)
{
    // The picture is 4 pixels wide and 2 high, so no whole 8x8 tile fits in it; one palette colour
    // is given.
    png_picture picture = picture_from_rows({"0000", "0000"});
    picture.palette = colours({{255, 128, 64}});
    // The input name begins with a digit and holds a space and a hyphen; the header keeps that
    // name as "3-title screen.h", while the identifiers written inside it are checked against the
    // golden file.
    conversion run({converter_path("gba.lua")}, picture, "3-title screen.png");
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.status, 0);
    expect_golden("converters/empty_picture_and_name_that_is_no_identifier.h",
                  run.output("3-title screen.h"));
}

// ---------------------------------------------------------------------------
// Colours, converted from the 8-bit values by each target's rule.

struct colour_case {
    const char* title;
    std::string script;
    std::vector<std::string> options;
    // RGB triples in palette order; entries beyond them show up as zeros in the expected files,
    // such as the eleven zero bytes after five SMS bytes.
    std::vector<std::vector<int>> palette;
    std::string pal;
};

class Colours : public ::testing::TestWithParam<colour_case> {};

TEST_P(Colours, PaletteFile)
{
    const colour_case& c = GetParam();
    // One 8x8 tile of index 0, so the palette is the only thing that varies between cases.
    png_picture picture = picture_from_rows(std::vector<std::string>(8, "00000000"));
    picture.palette = colours(c.palette);
    conversion with_palette(script_args(c.script, plus(c.options, "format=bin")), picture);
    EXPECT_EQ(with_palette.result.status, 0);
    // The whole palette file is compared, its length included.
    EXPECT_EQ(hex(with_palette.output("pic.pal.bin")), c.pal);
}

// Boundaries: SMS levels change at 43 (to 1), 128 (to 2) and 213 (to 3);
// truncation keeps the top 4, 5 or 3 bits.
const std::vector<std::vector<int>> test_colours = {
    {255, 128, 64}, {42, 43, 127}, {128, 170, 212}, {7, 8, 31}, {213, 212, 0}};

// SMS levels: 42 gives 0 and 43 gives 1, so {42, 43, 127} is 0 | 1 << 2 | 1 << 4 = 0x14, and {213,
// 212, 0} is 3 | 2 << 2 = 0x0b. Top bits: 43 is 00101011, which gives 5 at five bits and 2 at
// four. So {42, 43, 127} is 5 | 5 << 5 | 15 << 10 = 0x3ca5 at 5 bits and 2 | 2 << 4 | 7 << 8 =
// 0x722 on the Game Gear. The CGB file holds four words and the DMG one byte, so the fifth colour
// is absent there.
INSTANTIATE_TEST_SUITE_P(
    Targets, Colours,
    ::testing::Values(
        colour_case{"sms_nearest_level", "sms.lua", {}, test_colours, "1b 14 2a 00 0b" + zeros(11)},
        colour_case{"gamegear_top_4_bits",
                    "gamegear.lua",
                    {},
                    test_colours,
                    "8f 04 22 07 a8 0d 00 01 dd 00" + zeros(22)},
        colour_case{"snes_top_5_bits",
                    "snes.lua",
                    {},
                    test_colours,
                    "1f 22 a5 3c b0 6a 20 0c 5a 03" + zeros(22)},
        colour_case{"gba_top_5_bits",
                    "gba.lua",
                    {},
                    test_colours,
                    "1f 22 a5 3c b0 6a 20 0c 5a 03" + zeros(22)},
        colour_case{"cgb_top_5_bits",
                    "gameboy.lua",
                    {"model=cgb"},
                    test_colours,
                    "1f 22 a5 3c b0 6a 20 0c"},
        colour_case{"pcengine_top_3_bits_grb",
                    "pcengine.lua",
                    {},
                    test_colours,
                    "3a 01 4b 00 66 01 00 00 b0 01" + zeros(22)},
        colour_case{"megadrive_top_3_bits",
                    "megadrive-bin.lua",
                    {},
                    test_colours,
                    "04 8e 06 22 0c a8 00 00 00 cc" + zeros(22)},
        // Shades from luma: 158 -> 1, 52 -> 3, 162 -> 1, 9 -> 3.
        colour_case{"dmg_shades_from_colours", "gameboy.lua", {}, test_colours, "dd"},
        // Greys: 64 -> 2, 63 -> 3, 191 -> 1, 192 -> 0.
        colour_case{"dmg_shades_from_greys",
                    "gameboy.lua",
                    {},
                    {{64, 64, 64}, {63, 63, 63}, {191, 191, 191}, {192, 192, 192}},
                    "1e"}),
    by_title());

// ---------------------------------------------------------------------------
// A decoder for each target's binary files, written from the hardware
// layouts, rebuilds random pictures with planted mirrored repeats.

enum class tile_kind { sms, planar2, snes4, nes, packed_low, packed_high };
// The map layout of each target family, read by decode_map; hardware_colour and written_colour
// also tell the colour formats apart by it.
enum class map_kind { sms, dmg, cgb, nes, snes, gba, pce, megadrive };

// One converter setup under test together with how to decode its output, built from the console
// facts by decoded().
struct target {
    std::string title;
    std::string script;
    std::vector<std::string> options;
    tile_kind tiles;
    map_kind map;
    int colours; // per palette line
    int lines;   // palette lines a map entry can select
    // Whether map entries carry H and V flip bits; without them each mirroring needs a tile of its
    // own.
    bool flips;
    // Bytes per 8x8 tile in pic.tiles.bin, the stride used to turn a map entry's tile number into
    // an offset.
    int tile_bytes;
    // Text formats that Assembled compiles or assembles; an empty list keeps a target out of that
    // suite.
    std::vector<std::string> text_formats;
};

// A console's facts with the decoders for its files.
target decoded(const std::string& name, tile_kind tiles, map_kind map,
               std::vector<std::string> text_formats)
{
    // console() supplies the script's base name, default options and hardware numbers; only the
    // decoder kinds and the text formats are given here.
    const console_facts& c = console(name);
    return {
        name,         c.converter + ".lua",   c.options, tiles, map, c.colours, c.lines, c.flips,
        c.tile_bytes, std::move(text_formats)};
}

// RoundTrip and TruecolourRoundTrip run every target; Assembled takes only those with text
// formats, so megadrive_bin stays out of it and the PC Engine is checked through C alone.
const std::vector<target> targets = {
    decoded("sms", tile_kind::sms, map_kind::sms, {"c", "gas"}),
    decoded("gamegear", tile_kind::sms, map_kind::sms, {"c", "gas"}),
    decoded("gameboy_dmg", tile_kind::planar2, map_kind::dmg, {"c", "gas"}),
    decoded("gameboy_cgb", tile_kind::planar2, map_kind::cgb, {"c", "gas"}),
    decoded("nes", tile_kind::nes, map_kind::nes, {"c", "ca65"}),
    decoded("snes_4bpp", tile_kind::snes4, map_kind::snes, {"c", "ca65"}),
    decoded("snes_2bpp", tile_kind::planar2, map_kind::snes, {"c", "ca65"}),
    decoded("gba", tile_kind::packed_low, map_kind::gba, {"c", "gas"}),
    decoded("pcengine", tile_kind::snes4, map_kind::pce, {"c"}),
    decoded("megadrive_bin", tile_kind::packed_high, map_kind::megadrive, {}),
};

// The colour of pixel (r, c) of a tile, bit 7 of a plane byte being the left pixel.
int decode_pixel(tile_kind kind, const unsigned char* t, int r, int c)
{
    // Bit c from the left of a plane byte: column 0 is bit 7, so 0x80 sets only the leftmost
    // pixel.
    auto bit = [&](int byte) { return (t[byte] >> (7 - c)) & 1; };
    switch (kind) {
    case tile_kind::sms:
        // Four plane bytes per row, planes 0 to 3 in order.
        return bit(4 * r) | bit(4 * r + 1) << 1 | bit(4 * r + 2) << 2 | bit(4 * r + 3) << 3;
    // Two plane bytes per row, the layout of Game Boy and 2-bit Super Nintendo tiles.
    case tile_kind::planar2: return bit(2 * r) | bit(2 * r + 1) << 1;
    case tile_kind::snes4:
        // Planes 0 and 1 interleaved by row in bytes 0 to 15, then planes 2 and 3 likewise in
        // bytes 16 to 31.
        return bit(2 * r) | bit(2 * r + 1) << 1 | bit(16 + 2 * r) << 2 | bit(17 + 2 * r) << 3;
    // All eight rows of plane 0, then all eight rows of plane 1.
    case tile_kind::nes: return bit(r) | bit(8 + r) << 1;
    // Four bytes per row with two pixels per byte, the left pixel in the low nibble: byte 0x10
    // holds pixels 0 and 1.
    case tile_kind::packed_low: return (t[4 * r + c / 2] >> (c % 2 ? 4 : 0)) & 15;
    // The same packing with the left pixel in the high nibble: byte 0x01 holds pixels 0 and 1.
    case tile_kind::packed_high: return (t[4 * r + c / 2] >> (c % 2 ? 0 : 4)) & 15;
    }
    // Reached only by a value outside the enum; -1 matches no colour.
    return -1;
}

struct map_cell {
    // A decoded map entry: tile number, horizontal and vertical flip as 0 or 1, and palette line.
    // Fields that a format has no bits for stay 0.
    int tile = 0, h = 0, v = 0, line = 0;
};

// The cells of a map file, and the file's expected length.
std::vector<map_cell> decode_map(map_kind kind, const std::string& file, int columns, int rows,
                                 size_t& length)
{
    const auto* m = reinterpret_cast<const unsigned char*>(file.data());
    const int n = columns * rows;
    // NES attribute bytes each cover 4x4 cells, rounded up: 6 columns need 2 per attribute row.
    const int attribute_columns = (columns + 3) / 4;
    // Most maps hold one 16-bit word per cell, and the lines below set the other sizes. length is
    // set before any check, so callers can compare the file with it even when no cells come back.
    length = size_t(n) * 2;
    if (kind == map_kind::dmg)
        length = size_t(n);
    if (kind == map_kind::cgb)
        length = size_t(n) * 2;
    if (kind == map_kind::nes)
        length = size_t(n + attribute_columns * ((rows + 3) / 4));
    std::vector<map_cell> cells;
    // A wrong size returns no cells, so nothing past the end of the file is read.
    if (file.size() != length)
        return cells;
    // Words of the 16-bit maps; the byte maps have no word at every cell.
    auto le_word = [&](int k) { return m[2 * k] | m[2 * k + 1] << 8; };
    for (int k = 0; k < n; ++k) {
        const int x = k % columns, y = k / columns;
        // le_word reads byte 2k + 1, which on the byte maps would pass the file's end for the
        // later cells, so those maps never call it.
        const int le = kind == map_kind::dmg || kind == map_kind::cgb || kind == map_kind::nes
                           ? 0
                           : le_word(k);
        // The byte-swapped word for the Mega Drive's big-endian entries: bytes 81 23 read as
        // 0x2381 and swap to 0x8123.
        const int be = (le & 255) << 8 | le >> 8;
        switch (kind) {
        case map_kind::sms:
            // Tile in bits 0-8, H flip in bit 9, V flip in bit 10, palette line in bit 11; the
            // priority bit, bit 12, is not decoded.
            cells.push_back({le & 511, le >> 9 & 1, le >> 10 & 1, le >> 11 & 1});
            break;
        case map_kind::dmg: cells.push_back({m[k], 0, 0, 0}); break;
        case map_kind::cgb: {
            const int a = m[n + k];
            // Attribute byte: palette in bits 0-2, X flip in bit 5, Y flip in bit 6; priority, bit
            // 7, is not decoded.
            cells.push_back({m[k], a >> 5 & 1, a >> 6 & 1, a & 7});
            break;
        }
        case map_kind::nes: {
            // One attribute byte per 4x4 cells, row by row across the attribute columns.
            const int a = m[n + (y / 4) * attribute_columns + x / 4];
            // Two bits per 2x2-cell quadrant: top-left at shift 0, top-right 2, bottom-left 4,
            // bottom-right 6. Cell x 2, y 0 is top-right, so attribute 0x04 gives palette 1.
            const int shift = ((y / 2) % 2 * 2 + (x / 2) % 2) * 2;
            cells.push_back({m[k], 0, 0, a >> shift & 3});
            break;
        }
        case map_kind::snes:
            // Tile in bits 0-9, palette in bits 10-12, H flip in bit 14, V flip in bit 15;
            // priority, bit 13, is not decoded.
            cells.push_back({le & 1023, le >> 14 & 1, le >> 15 & 1, le >> 10 & 7});
            break;
        case map_kind::gba:
            // Tile in bits 0-9, H flip in bit 10, V flip in bit 11, palette line in bits 12-15.
            cells.push_back({le & 1023, le >> 10 & 1, le >> 11 & 1, le >> 12});
            break;
        // A 12-bit tile number with the palette in bits 12-15, and no flip bits.
        case map_kind::pce: cells.push_back({le & 4095, 0, 0, le >> 12}); break;
        case map_kind::megadrive:
            // Tile in bits 0-10, H flip in bit 11, V flip in bit 12, line in bits 13-14; priority,
            // bit 15, is not decoded.
            cells.push_back({be & 2047, be >> 11 & 1, be >> 12 & 1, be >> 13 & 3});
            break;
        }
    }
    return cells;
}

// Rows of the indices of the whole tiles, as text, for readable differences.
std::vector<std::string> index_rows(const std::vector<int>& indices, int width, int columns,
                                    int rows)
{
    // Only the columns * 8 by rows * 8 pixels of whole tiles are listed, so pixels at the partial
    // edge never enter a comparison. Each pixel row is one string, so a failure shows which rows
    // differ.
    std::vector<std::string> text;
    for (int y = 0; y < rows * 8; ++y) {
        std::string row;
        for (int x = 0; x < columns * 8; ++x)
            row += std::to_string(indices[size_t(y * width + x)]) + " ";
        text.push_back(row);
    }
    return text;
}

struct random_picture {
    png_picture picture;
    // Whole tiles across and down; the picture itself is a few pixels larger in each direction.
    int columns = 6, rows = 5;
    size_t distinct = 0; // tiles that merging must leave
};

// 12 random patterns, each on one palette line, drawn in random cells with
// random mirroring; the NES shares one palette line per 2x2 cells. A few
// pixels of partial tiles at the right and bottom edges are ignored.
random_picture make_random_picture(const target& t, unsigned seed)
{
    // A given seed always yields the same picture, so both optimize runs of a target see the same
    // pixels.
    std::mt19937 rng(seed);
    random_picture r;
    const int patterns = 12;
    std::vector<std::vector<int>> pattern(patterns, std::vector<int>(64));
    // Each pattern holds 64 colour numbers within one line, from 0 to colours - 1.
    for (auto& p : pattern)
        for (int& colour : p)
            colour = int(rng() % unsigned(t.colours));
    // 6 x 5 whole tiles plus 3 columns and 5 rows of partial tiles: 51 x 45 pixels.
    const int width = r.columns * 8 + 3, height = r.rows * 8 + 5;
    r.picture.width = uint32_t(width);
    r.picture.height = uint32_t(height);
    r.picture.palette = test_palette(256);
    r.picture.indices.assign(size_t(width * height), 0);
    // Every pixel starts random; the whole tiles are overwritten below, so only the partial edge
    // keeps these values.
    for (auto& index : r.picture.indices)
        index = uint8_t(rng() % unsigned(t.colours));

    std::set<std::pair<int, int>> used;
    // One palette line per 2x2-cell area, rounded up to cover an odd last column or row: 4 x 3
    // areas for 6 x 5 cells. -1 marks an area with no line yet.
    std::vector<int> area_line((r.columns / 2 + 1) * (r.rows / 2 + 1), -1);
    for (int cy = 0; cy < r.rows; ++cy) {
        for (int cx = 0; cx < r.columns; ++cx) {
            int p = int(rng() % patterns);
            if (t.map == map_kind::nes) {
                int& line = area_line[size_t((cy / 2) * (r.columns / 2 + 1) + cx / 2)];
                // The first cell drawn in an area fixes the area's line.
                if (line < 0)
                    line = p % t.lines;
                p = line + t.lines * int(rng() % unsigned(patterns / t.lines));
            }
            // A pattern's line follows from its number, so two cells with the same pattern always
            // share a line too, and merging them loses no colour.
            const int line = p % t.lines;
            // Bit 0 mirrors left to right and bit 1 top to bottom; 3 does both.
            const int flip = int(rng() % 4);
            // A target with flips stores one tile per pattern whatever the mirroring, so its flip
            // is counted as 0; without flips each mirroring used is a tile of its own.
            used.insert({p, t.flips ? 0 : flip});
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // Reads the source pixel from the mirrored position: flip 1 at x 0 reads
                    // pattern column 7.
                    const int sx = flip & 1 ? 7 - x : x, sy = flip & 2 ? 7 - y : y;
                    // Index = line * colours + the pattern's colour, the same formula the test
                    // uses to rebuild the picture from the map.
                    r.picture.indices[size_t((cy * 8 + y) * width + cx * 8 + x)] =
                        uint8_t(line * t.colours + pattern[size_t(p)][size_t(sy * 8 + sx)]);
                }
        }
    }
    r.distinct = used.size();
    return r;
}

class RoundTrip : public ::testing::TestWithParam<target> {};

TEST_P(RoundTrip, DecodedBinaryRebuildsThePicture)
{
    const target& t = GetParam();
    // Both passes use seed 7 and so the same picture; only the merging differs.
    for (const char* optimize : {"yes", "no"}) {
        SCOPED_TRACE(std::string("optimize=") + optimize);
        random_picture r = make_random_picture(t, 7);
        conversion run(script_args(t.script, plus(plus(t.options, "format=bin"),
                                                  std::string("optimize=") + optimize)),
                       r.picture);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "");

        const std::string tiles = run.output("pic.tiles.bin");
        const size_t per_tile = size_t(t.tile_bytes);
        // Merged output holds one tile per distinct (pattern, mirroring) pair counted in
        // random_picture, and unmerged output one per whole cell, 30 here.
        const size_t expected_tiles =
            std::string(optimize) == "yes" ? r.distinct : size_t(r.columns * r.rows);
        EXPECT_EQ(tiles.size(), expected_tiles * per_tile);

        size_t length = 0;
        std::vector<map_cell> cells =
            decode_map(t.map, run.output("pic.map.bin"), r.columns, r.rows, length);
        // An ASSERT, because decode_map returns no cells when the size is wrong.
        ASSERT_EQ(run.output("pic.map.bin").size(), length);

        const int width = int(r.picture.width);
        std::vector<int> rebuilt(r.picture.indices.size(), 0);
        for (int k = 0; k < int(cells.size()); ++k) {
            const map_cell& cell = cells[size_t(k)];
            // Checked before the pointer below is formed, so a bad tile number fails the test
            // without reading past the tile data.
            ASSERT_LT(size_t(cell.tile) * per_tile, tiles.size()) << "cell " << k;
            const auto* bytes =
                reinterpret_cast<const unsigned char*>(tiles.data()) + size_t(cell.tile) * per_tile;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // A flipped entry is drawn by reading its tile from the mirrored row or
                    // column, the inverse of the mirroring in make_random_picture.
                    const int colour =
                        decode_pixel(t.tiles, bytes, cell.v ? 7 - y : y, cell.h ? 7 - x : x);
                    rebuilt[size_t(((k / r.columns) * 8 + y) * width + (k % r.columns) * 8 + x)] =
                        cell.line * t.colours + colour;
                }
        }
        std::vector<int> input(r.picture.indices.begin(), r.picture.indices.end());
        // Rebuilt pixels at the partial edge stay 0 while the input's are random; index_rows lists
        // only whole tiles, so those pixels are not compared.
        EXPECT_EQ(index_rows(rebuilt, width, r.columns, r.rows),
                  index_rows(input, width, r.columns, r.rows));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RoundTrip, ::testing::ValuesIn(targets), by_title());

// ---------------------------------------------------------------------------
// Truecolour pictures: the converter builds and packs the palettes; decoded
// back, every pixel shows the picture's colour at the hardware's precision.

// The colour word the hardware holds for an 8-bit colour, as each target's
// documented conversion gives it; -1 where no colours are written (NES).
int hardware_colour(const target& t, int r, int g, int b)
{
    // The console's colour rule picks the conversion; channel_level turns each 8-bit channel into
    // that rule's level.
    const colour_rule rule = console(t.title).colour;
    if (rule == colour_rule::dmg_shade)
        return 3 - (299 * r + 587 * g + 114 * b) / 1000 * 4 / 256;
    // The NES writes no colours; -1 tells the truecolour test to key colours on raw RGB instead.
    if (rule == colour_rule::nes_fixed)
        return -1;
    r = channel_level(rule, r);
    g = channel_level(rule, g);
    b = channel_level(rule, b);
    switch (t.map) {
    case map_kind::sms:
        // The Master System and the Game Gear share map_kind::sms, so the title picks the layout:
        // 2-bit levels packed into a byte, or 4-bit levels into a 12-bit word, red lowest in both.
        return t.title == std::string("sms") ? r | g << 2 | b << 4 : r | g << 4 | b << 8;
    case map_kind::dmg: break;
    case map_kind::cgb:
    case map_kind::snes:
    // Five bits each with red lowest: #FF8040 gives 31 | 16 << 5 | 8 << 10 = 0x221f.
    case map_kind::gba: return r | g << 5 | b << 10;
    // Three bits each with green on top: #FF8040 gives levels 7, 4, 2 and 4 << 6 | 7 << 3 | 2 =
    // 0x13a.
    case map_kind::pce: return g << 6 | r << 3 | b;
    // Each 3-bit level sits in the top of a nibble, so 7 becomes E: #FF8040 gives 0x48e and white
    // 0xeee.
    case map_kind::megadrive: return r << 1 | g << 5 | b << 9;
    case map_kind::nes: return -1;
    }
    return -1;
}

// The word at palette entry `entry` of the written palette file.
int written_colour(const target& t, const std::string& pal, int entry)
{
    // -2 marks an entry that the file is too short to hold; it equals no value that
    // hardware_colour returns, -1 included.
    const auto* p = reinterpret_cast<const unsigned char*>(pal.data());
    switch (t.map) {
    // One BGP byte with two bits per entry, entry 0 lowest: e4 gives shades 0, 1, 2, 3.
    case map_kind::dmg: return pal.empty() ? -2 : (p[0] >> (2 * entry)) & 3;
    case map_kind::sms:
        if (t.title == std::string("sms"))
            return size_t(entry) < pal.size() ? p[entry] : -2;
        [[fallthrough]];
    case map_kind::cgb:
    case map_kind::snes:
    case map_kind::gba:
    case map_kind::pce:
        // Both bytes of the little-endian word must lie inside the file.
        return size_t(2 * entry + 1) < pal.size() ? p[2 * entry] | p[2 * entry + 1] << 8 : -2;
    case map_kind::megadrive:
        // Mega Drive words are big-endian: bytes 04 8e are 0x048e.
        return size_t(2 * entry + 1) < pal.size() ? p[2 * entry] << 8 | p[2 * entry + 1] : -2;
    case map_kind::nes: return -1;
    }
    return -2;
}

class TruecolourRoundTrip : public ::testing::TestWithParam<target> {};

TEST_P(TruecolourRoundTrip, DecodedBinaryShowsThePicture)
{
    const target& t = GetParam();
    // Every target except those with the sms, dmg and cgb map kinds treats colour 0 of a line as
    // transparent, so only the other colours can draw opaque pixels.
    const bool transparent_zero =
        !(t.map == map_kind::sms || t.map == map_kind::dmg || t.map == map_kind::cgb);
    const int usable = transparent_zero ? t.colours - 1 : t.colours;
    // At most three groups, fewer where t.lines is smaller.
    const int groups = std::min(t.lines, 3);
    std::mt19937 rng(31);
    // Colour groups that the hardware tells apart: each needs a line of its own.
    std::vector<std::vector<std::array<uint8_t, 3>>> group(static_cast<size_t>(groups));
    // Words already used by any group. Each group fills a line's usable colours and no word
    // repeats across groups, so two groups can never share one line.
    std::set<int> taken;
    for (auto& colours : group)
        while (int(colours.size()) < usable) {
            std::array<uint8_t, 3> c{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            int word = hardware_colour(t, c[0], c[1], c[2]);
            // NES colours have no word, so the raw 24-bit RGB serves as the key instead.
            if (word < 0)
                word = c[0] << 16 | c[1] << 8 | c[2];
            // insert reports false for a word already taken, and that colour is drawn again.
            if (taken.insert(word).second)
                colours.push_back(c);
        }
    // 6 x 5 tiles (16x16 areas on the NES) of one group each, some the tile to
    // their left mirrored, with transparent pixels where colour 0 is
    // transparent, and partial tiles at the edges.
    const int area = t.map == map_kind::nes ? 16 : 8;
    png_picture p;
    p.width = 6 * 8 + 3;
    p.height = 5 * 8 + 5;
    p.color_type = 6; // RGBA
    p.bit_depth = 8;
    p.palette.clear();
    // Four bytes per pixel, all 255: opaque white until each pixel is set below.
    p.indices.assign(size_t(p.width) * p.height * 4, 255);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint32_t ax = x / area, ay = y / area;
            // The group depends on the area's position: ax 1, ay 0 gives 7 % 3 = 1, and ax 2, ay 0
            // gives 14 % 3 = 2.
            const int g = int((ax * 7 + ay * 3) % uint32_t(groups));
            uint8_t* px = &p.indices[(size_t(y) * p.width + x) * 4];
            // Tile columns 2 and 5 of the whole tiles copy the tile to their left, mirrored left
            // to right: pixel x reads x / 8 * 8 - 1 - x % 8, so x 16 reads 15 and x 23 reads 8.
            // Those pixels were already set earlier in the row.
            const bool mirror = x / 8 % 3 == 2 && x / 8 < 6 && y / 8 < 5;
            if (mirror) {
                const uint8_t* from =
                    &p.indices[(size_t(y) * p.width + (x / 8 * 8 - 1 - x % 8)) * 4];
                // On the NES a copy is kept only inside one 16-pixel area column, so the mirror
                // shares its source's group. Column 5 (x 40 reads 39) stays within area 2 and is
                // copied, while column 2 (x 16 reads 15) crosses from area 1 to 0 and is drawn
                // fresh.
                if (area == 8 || (x / 16 == (x / 8 * 8 - 1 - x % 8) / 16)) {
                    std::copy(from, from + 4, px);
                    continue;
                }
            }
            const auto& colours = group[size_t(g)];
            // Where colour 0 is transparent, about one pixel in five gets alpha 0; its RGB stays
            // 255.
            if (transparent_zero && rng() % 5 == 0) {
                px[3] = 0;
                continue;
            }
            const auto& c = colours[rng() % colours.size()];
            std::copy(c.begin(), c.end(), px);
        }
    conversion run(script_args(t.script, plus(t.options, "format=bin")), p);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;

    // Whole tiles only: 51 / 8 = 6 columns and 45 / 8 = 5 rows.
    const int columns = int(p.width / 8), rows = int(p.height / 8);
    const std::string tiles = run.output("pic.tiles.bin"), pal = run.output("pic.pal.bin");
    size_t length = 0;
    std::vector<map_cell> cells =
        decode_map(t.map, run.output("pic.map.bin"), columns, rows, length);
    // An empty result from decode_map, which means a wrong map size, fails here.
    ASSERT_EQ(cells.size(), size_t(columns * rows));
    const size_t per_tile = size_t(t.tile_bytes);
    std::map<int, std::array<uint8_t, 3>> nes_entries; // the NES writes no colours
    for (int k = 0; k < columns * rows; ++k) {
        const map_cell& cell = cells[size_t(k)];
        ASSERT_LT(size_t(cell.tile) * per_tile, tiles.size());
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(tiles.data()) + size_t(cell.tile) * per_tile;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int colour =
                    decode_pixel(t.tiles, bytes, cell.v ? 7 - y : y, cell.h ? 7 - x : x);
                const uint8_t* px =
                    &p.indices[(size_t((k / columns) * 8 + y) * p.width + (k % columns) * 8 + x) *
                               4];
                SCOPED_TRACE("cell " + std::to_string(k) + " pixel " + std::to_string(x) + "," +
                             std::to_string(y));
                // A transparent pixel must decode to colour 0 of its tile.
                if (px[3] == 0) {
                    ASSERT_EQ(colour, 0);
                    continue;
                }
                const int entry = cell.line * t.colours + colour;
                if (transparent_zero) {
                    // An opaque pixel may not use colour 0 where that colour is transparent.
                    ASSERT_NE(colour, 0);
                }
                if (t.map == map_kind::nes) {
                    // With no palette file, consistency stands in: the first pixel seen for an
                    // entry records its RGB, and every later pixel with that entry must have the
                    // same RGB.
                    auto [at, fresh] = nes_entries.insert({entry, {px[0], px[1], px[2]}});
                    ASSERT_TRUE(at->second == (std::array<uint8_t, 3>{px[0], px[1], px[2]}));
                    continue;
                }
                // The written word must equal the word that the target's rule gives for this
                // pixel's colour.
                ASSERT_EQ(written_colour(t, pal, entry), hardware_colour(t, px[0], px[1], px[2]));
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, TruecolourRoundTrip, ::testing::ValuesIn(targets), by_title());

// ---------------------------------------------------------------------------
// The text formats, assembled by the real assemblers (or compiled), give
// the bytes of the binary files.

std::string concat_binaries(const conversion& run)
{
    // Tiles, map, then palette, skipping any file that run.output gives as "(missing)"; the
    // assembled or compiled text must yield exactly this sequence.
    std::string bytes;
    for (const char* part : {".tiles.bin", ".map.bin", ".pal.bin"}) {
        std::string content = run.output(std::string("pic") + part);
        if (content != "(missing)")
            bytes += content;
    }
    return bytes;
}

// Runs a tool and expects it to succeed without a word.
void quietly(const std::vector<std::string>& argv, const std::string& cwd)
{
    run_result r = run_command(argv, cwd);
    // EXPECT rather than ASSERT, so the next step still runs; argv[0] in the message names the
    // tool.
    EXPECT_EQ(r.status, 0) << argv[0];
    // Any output at all, a warning included, fails the step.
    EXPECT_EQ(r.out + r.err, "") << argv[0];
}

// Builds the text output in dir with the tools of its format and returns the bytes it yields: the
// raw binary image, or the standard output of the compiled C dump.
std::string assemble(const target& t, const std::string& format, const temp_dir& dir)
{
    const std::string source = dir.file("pic.s"), object = dir.file("pic.o"),
                      binary = dir.file("assembled.bin");
    if (format == "ca65") {
        // A linker configuration that places RODATA at address 0 of one memory area written to the
        // output file, so the image holds the data alone.
        write_file(dir.file("raw.cfg"), "MEMORY { ROM: start = $0, size = $1000000, file = %O; }\n"
                                        "SEGMENTS { RODATA: load = ROM, type = ro; }\n");
        quietly({find_program("ca65"), "-o", object, source}, dir.path);
        quietly({find_program("ld65"), "-C", dir.file("raw.cfg"), "-o", binary, object}, dir.path);
    } else if (format == "gas" && t.script == "gba.lua") {
        quietly({find_program("arm-none-eabi-as"), "-o", object, source}, dir.path);
        quietly({find_program("arm-none-eabi-objcopy"), "-O", "binary", "-j", ".rodata", object,
                 binary},
                dir.path);
    } else if (format == "gas") {
        std::vector<std::string> as{find_program("z80-unknown-coff-as")};
        // The Game Boy's CPU is selected with -march=gbz80; the other z80 targets use the
        // assembler's default.
        if (t.script == "gameboy.lua")
            as.push_back("-march=gbz80");
        as.insert(as.end(), {"-o", object, source});
        quietly(as, dir.path);
        quietly({find_program("z80-unknown-coff-objcopy"), "-O", "binary", object, binary},
                dir.path);
    } else {
        // The header on the host compiler, whose little-endian shorts and
        // ints hold the same bytes as the targets' words.
        std::string dump = "#include <stdio.h>\n#include \"pic.h\"\nint main(void)\n{\n";
        // Only arrays the header declares are dumped, in the order tiles, map, attributes,
        // palette; an array the header lacks is found missing by searching for its name followed
        // by [ and is skipped.
        for (const char* array : {"pic_tiles", "pic_map", "pic_attr", "pic_pal"})
            if (read_file(dir.file("pic.h")).find(std::string(array) + "[") != std::string::npos)
                dump +=
                    std::string("    fwrite(") + array + ", 1, sizeof " + array + ", stdout);\n";
        dump += "    return 0;\n}\n";
        write_file(dir.file("dump.c"), dump);
        // Strict C99 with extra warnings, and quietly treats any warning as a failure.
        quietly({TILVERT_C_COMPILER, "-std=c99", "-Wall", "-Wextra", "-pedantic", "-o",
                 dir.file("dump"), dir.file("dump.c")},
                dir.path);
        run_result r = run_command({dir.file("dump")}, dir.path);
        EXPECT_EQ(r.status, 0);
        return r.out;
    }
    // With no binary the result is empty, so the comparison then fails and shows the expected
    // bytes.
    return file_exists(binary) ? read_file(binary) : "";
}

class Assembled : public ::testing::TestWithParam<target> {};

TEST_P(Assembled, TextGivesTheBinaryBytes)
{
    const target& t = GetParam();
    // Seed 11 gives a different picture from RoundTrip's, drawn by the same rules.
    random_picture r = make_random_picture(t, 11);
    conversion binary(script_args(t.script, plus(t.options, "format=bin")), r.picture);
    const std::string expected = concat_binaries(binary);
    // An empty concatenation would let an empty assembly pass.
    ASSERT_FALSE(expected.empty());
    for (const std::string& format : t.text_formats) {
        SCOPED_TRACE("format=" + format);
        // The same picture converted again with only the format changed; assemble then reads pic.s
        // or pic.h from this conversion's directory.
        conversion text(script_args(t.script, plus(t.options, "format=" + format)), r.picture);
        ASSERT_EQ(text.result.status, 0) << text.result.err;
        EXPECT_EQ(hex(assemble(t, format, text.dir)), hex(expected));
    }
}

// The targets with at least one text format, kept in the order of targets.
std::vector<target> with_text_formats()
{
    std::vector<target> chosen;
    for (const target& t : targets)
        if (!t.text_formats.empty())
            chosen.push_back(t);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Targets, Assembled, ::testing::ValuesIn(with_text_formats()), by_title());

// ---------------------------------------------------------------------------
// Messages: what the hardware cannot show is a warning; a value that the
// script does not know is a message and no file.

struct message_case {
    const char* title;
    std::string script;
    std::vector<std::string> options;
    png_picture picture;
    std::string out, err;
};

class Messages : public ::testing::TestWithParam<message_case> {};

TEST_P(Messages, Written)
{
    const message_case& c = GetParam();
    // format=bin comes first, so a case's own format= option follows it on the command line.
    std::vector<std::string> options{"format=bin"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    conversion run(script_args(c.script, options), c.picture);
    // Warnings go to the error stream and leave status 0; refused options print to standard
    // output.
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, c.err);
    // A value or key the script does not know is a failure: no file, status 1.
    EXPECT_EQ(run.result.status, c.out.empty() ? 0 : 1);
    if (!c.out.empty()) {
        // A refused run must leave no output file at all.
        EXPECT_TRUE(run.outputs().empty());
    }
}

// Two different tiles; the second's pixel (15, 0) has index `second`.
png_picture two_tiles(int first, int second)
{
    // 16x8 indices: tile 0 has index 1 in column 0 of every row, and tile 1 has index 2 in its
    // column 0. Indices 0 and 15 are then replaced, so `first` lands at tile 0's (0, 0) and
    // `second` at tile 1's (7, 0).
    png_picture p = picture_from_rows(std::vector<std::string>(8, "1000000020000000"));
    p.palette = test_palette(256);
    p.indices[0] = uint8_t(first);
    p.indices[15] = uint8_t(second);
    return p;
}

// Wide pictures of distinct tiles, for limits reached by the tiles alone.
png_picture distinct_tiles(int count)
{
    // Tile n writes its number in 9 bits: bits 0-7 along row 0 and bit 8 at column 0 of row 1,
    // with index 1 for a set bit and 2 for a clear one. Up to 512 tiles all differ; tile 5 has
    // index 1 at columns 0 and 2 of row 0.
    png_picture p;
    p.width = uint32_t(count * 8);
    p.height = 8;
    p.palette = test_palette(4);
    p.indices.assign(size_t(count) * 64, 0);
    for (int n = 0; n < count; ++n)
        for (int bit = 0; bit < 9; ++bit)
            p.indices[size_t(bit / 8 * p.width + n * 8 + bit % 8)] = uint8_t(n >> bit & 1 ? 1 : 2);
    return p;
}

// Two different tiles using only indices 1 and 2, so the limit cases reach a tile limit through
// their base alone.
const png_picture plain = two_tiles(1, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Values(
        message_case{"limit_sms",
                     "sms.lua",
                     {"base=511"},
                     plain,
                     "",
                     "warning: 2 tiles from base 511 take tile numbers up to 512; the Master "
                     "System holds 512 tiles (0 to 511)\n"},
        message_case{"limit_gameboy",
                     "gameboy.lua",
                     {"base=255"},
                     plain,
                     "",
                     "warning: 2 tiles from base 255 take tile numbers up to 256; the Game Boy "
                     "holds 256 tiles (0 to 255)\n"},
        message_case{"limit_cgb",
                     "gameboy.lua",
                     {"model=cgb", "base=255"},
                     plain,
                     "",
                     "warning: 2 tiles from base 255 take tile numbers up to 256; the Game Boy "
                     "Color holds 256 tiles (0 to 255)\n"},
        message_case{"limit_nes_by_count",
                     "nes.lua",
                     {},
                     distinct_tiles(257),
                     "",
                     "warning: 257 tiles from base 0 take tile numbers up to 256; the NES holds "
                     "256 tiles (0 to 255)\n"},
        message_case{"limit_snes",
                     "snes.lua",
                     {"base=1023"},
                     plain,
                     "",
                     "warning: 2 tiles from base 1023 take tile numbers up to 1024; the Super "
                     "Nintendo 4bpp holds 1024 tiles (0 to 1023)\n"},
        message_case{"limit_gba",
                     "gba.lua",
                     {"base=1023"},
                     plain,
                     "",
                     "warning: 2 tiles from base 1023 take tile numbers up to 1024; the Game Boy "
                     "Advance holds 1024 tiles (0 to 1023)\n"},
        message_case{"limit_pcengine",
                     "pcengine.lua",
                     {"base=2047"},
                     plain,
                     "",
                     "warning: 2 tiles from base 2047 take tile numbers up to 2048; the PC Engine "
                     "holds 2048 tiles (0 to 2047)\n"},
        message_case{"limit_megadrive",
                     "megadrive-bin.lua",
                     {"base=2047"},
                     plain,
                     "",
                     "warning: 2 tiles from base 2047 take tile numbers up to 2048; the Mega Drive "
                     "holds 2048 tiles (0 to 2047)\n"},
        message_case{"limit_reached_exactly", "nes.lua", {"base=254"}, plain, "", ""},
        message_case{"index_dmg",
                     "gameboy.lua",
                     {},
                     two_tiles(1, 4),
                     "",
                     "warning: tile 1 (at x 8, y 0) uses palette index 4; Game Boy tiles hold "
                     "indices 0 to 3\n"},
        message_case{"index_nes",
                     "nes.lua",
                     {},
                     two_tiles(16, 2),
                     "",
                     "warning: tile 0 (at x 0, y 0) uses palette index 16; NES tiles hold "
                     "indices 0 to 15\n"},
        message_case{"index_sms",
                     "sms.lua",
                     {},
                     two_tiles(1, 32),
                     "",
                     "warning: tile 1 (at x 8, y 0) uses palette index 32; Master System tiles "
                     "hold indices 0 to 31\n"},
        message_case{"index_snes_2bpp",
                     "snes.lua",
                     {"bpp=2"},
                     two_tiles(1, 32),
                     "",
                     "warning: tile 1 (at x 8, y 0) uses palette index 32; Super Nintendo 2bpp "
                     "tiles hold indices 0 to 31\n"},
        message_case{"index_megadrive",
                     "megadrive-bin.lua",
                     {},
                     two_tiles(1, 64),
                     "",
                     "warning: tile 1 (at x 8, y 0) uses palette index 64; Mega Drive tiles "
                     "hold indices 0 to 63\n"},
        // Colour 0 is transparent on the Mega Drive: index 32 is no other line.
        message_case{"mixed_lines",
                     "megadrive-bin.lua",
                     {},
                     two_tiles(33, 2),
                     "",
                     "warning: tile 0 (at x 0, y 0) mixes palette lines 2 and 0 and is drawn "
                     "with line 2 (tiles that mix lines: 1)\n"},
        message_case{
            "transparent_zero_is_no_line", "megadrive-bin.lua", {}, two_tiles(32, 2), "", ""},
        // Colour 0 is drawn on the Master System, so index 16 is line 1.
        message_case{"opaque_zero_has_a_line",
                     "sms.lua",
                     {},
                     two_tiles(16, 2),
                     "",
                     "warning: tile 0 (at x 0, y 0) mixes palette lines 1 and 0 and is drawn "
                     "with line 1 (tiles that mix lines: 1)\n"},
        // Each tile keeps to one palette, but both lie in one 16x16 area.
        message_case{"nes_area_mixes_palettes",
                     "nes.lua",
                     {},
                     picture_from_rows(std::vector<std::string>(8, "5000000020000000")),
                     "",
                     "warning: the 16x16 pixel area at x 0, y 0 mixes palettes 1 and 0 and is "
                     "drawn with palette 1 (areas that mix palettes: 1)\n"},
        message_case{"unknown_format",
                     "nes.lua",
                     {"format=gas"},
                     plain,
                     "Unknown format: gas (use c, bin, ca65)\n",
                     ""},
        message_case{"binary_only",
                     "megadrive-bin.lua",
                     {"format=c"},
                     plain,
                     "Unknown format: c (use bin)\n",
                     ""},
        message_case{"unknown_optimize",
                     "sms.lua",
                     {"optimize=maybe"},
                     plain,
                     "Unknown optimize: maybe (use yes, no)\n",
                     ""},
        message_case{"unknown_model",
                     "gameboy.lua",
                     {"model=gbc"},
                     plain,
                     "Unknown model: gbc (use dmg, cgb)\n",
                     ""},
        message_case{
            "unknown_bpp", "snes.lua", {"bpp=8"}, plain, "Unknown bpp: 8 (use 4, 2)\n", ""},
        message_case{"unknown_priority_value",
                     "sms.lua",
                     {"priority=1"},
                     plain,
                     "Unknown priority: 1 (use no, yes)\n",
                     ""},
        message_case{"negative_base",
                     "snes.lua",
                     {"base=-1"},
                     plain,
                     "Bad base: -1 (use a whole number from 0 to 65535)\n",
                     ""},
        message_case{"base_not_a_number",
                     "pcengine.lua",
                     {"base=ten"},
                     plain,
                     "Bad base: ten (use a whole number from 0 to 65535)\n",
                     ""},
        message_case{"base_fraction",
                     "gba.lua",
                     {"base=1.5"},
                     plain,
                     "Bad base: 1.5 (use a whole number from 0 to 65535)\n",
                     ""}),
    by_title());

// ---------------------------------------------------------------------------
// Failures to write end the run with an error, not with a short file.

TEST(ConverterFiles, UncreatableAndFullFilesFailTheRun)
{
    // One way to make a write fail: the format, which output path is blocked and how, and text the
    // panic line must contain.
    struct failure {
        const char* format;
        const char* blocked;    // the output path that fails
        bool directory;         // a directory in its place, or a link to /dev/full
        const char* error_text; // part of the panic line
    };
    // A directory at the path makes opening it fail; a link to /dev/full opens, but writes to it
    // fail with ENOSPC, whose message is "No space left on device".
    for (const failure& f : {failure{"bin", "pic.map.bin", true, "cannot create "},
                             failure{"bin", "pic.pal.bin", false, "No space left on device"},
                             failure{"c", "pic.h", true, "Is a directory"},
                             failure{"c", "pic.h", false, "No space left on device"}}) {
        SCOPED_TRACE(std::string(f.format) + " " + f.blocked);
        // A fresh directory for each case, so no blocked path or output file carries over.
        temp_dir dir;
        write_png(dir.file("pic.png"), plain);
        if (f.directory)
            std::filesystem::create_directory(dir.file(f.blocked));
        else
            std::filesystem::create_symlink("/dev/full", dir.file(f.blocked));
        // The outputs are checked beside the picture in dir, which is where the blocked path sits.
        run_result r = run_tilvert(
            {converter_path("sms.lua"), std::string("format=") + f.format, dir.file("pic.png")});
        EXPECT_EQ(r.status, 1);
        // Lua's panic text for an error raised outside any protected call; the run must end with
        // status 1.
        EXPECT_NE(r.err.find("PANIC: unprotected error in call to Lua API ("), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(f.error_text), std::string::npos) << r.err;
        // The message must name the blocked path itself.
        EXPECT_NE(r.err.find(dir.file(f.blocked)), std::string::npos) << r.err;
        // Files opened before the one that failed are not left behind empty.
        if (f.directory && std::string(f.format) == "bin") {
            EXPECT_FALSE(file_exists(dir.file("pic.tiles.bin")));
        }
    }
}

// The shared helpers are built into the program: a script copied anywhere
// still finds them.
TEST(ConverterFiles, ScriptCopiedAwayFindsItsHelpers)
{
    temp_dir dir;
    // Only the script is copied, into a directory holding nothing else, so its helpers can only
    // come from the program.
    std::filesystem::copy_file(converter_path("snes.lua"), dir.file("snes.lua"));
    write_png(dir.file("pic.png"), plain);
    // The output files are expected next to the picture in dir.
    run_result r = run_tilvert({dir.file("snes.lua"), "format=bin", dir.file("pic.png")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_exists(dir.file("pic.tiles.bin")));
}

// Every script's help names its options; every value that help lists is
// one that the script accepts.
TEST(ConverterHelp, ListsTheOptionsThatTheScriptAccepts)
{
    for (const char* script : {"sms.lua", "gamegear.lua", "gameboy.lua", "nes.lua", "snes.lua",
                               "gba.lua", "pcengine.lua", "megadrive-bin.lua"}) {
        SCOPED_TRACE(script);
        run_result r = run_tilvert({converter_path(script), "help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Every help lists format=, the optimize line with both of its values, and base with its
        // default of 0.
        for (const char* key : {"  format=", "  optimize=yes|no\n", "  base=0\n"})
            EXPECT_NE(r.out.find(key), std::string::npos) << key;
        std::istringstream lines(r.out);
        std::string line;
        // regex_match needs the whole line to match: two spaces, a lowercase key, = and values
        // with no space, such as "  optimize=yes|no"; a line with text after a space is skipped.
        const std::regex option_line("  ([a-z]+)=([^ ]+)");
        std::smatch m;
        while (std::getline(lines, line)) {
            // Numbers and paths take any value; a layout in screen blocks needs
            // a larger picture (tests/test_builtins.cpp).
            if (!std::regex_match(line, m, option_line) || m[1] == "base" || m[2] == "PATH" ||
                m[1] == "layout")
                continue;
            std::istringstream values(m[2].str());
            std::string value;
            // Each |-separated value is tried alone on plain; an accepted value prints nothing to
            // standard output and exits with 0.
            while (std::getline(values, value, '|')) {
                // Only this one option is given, so every listed format, bin included, is tried
                // against the same picture.
                conversion run(script_args(script, {m[1].str() + "=" + value}), plain);
                EXPECT_EQ(run.result.out, "") << line;
                EXPECT_EQ(run.result.status, 0) << line;
            }
        }
    }
}

} // namespace
