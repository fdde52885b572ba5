// Sprite sheets (sprites=WxH) on the shipped converters: every target's
// binary item lists and tiles decoded back to each frame of random sheets,
// the hardware documents' worked examples, C output against the binary,
// the warnings and the sheets that cannot be cut. The cut itself is tested
// in test_sprite_cut.cpp.

#include "conversion.h"
#include "png/load.h"
#include "png_writer.h"
#include "run.h"
#include "sprite_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Prints any test parameter that has a title member by that title; the requires clause keeps this
// overload away from other types.
template <class Case>
requires requires(const Case& c)
{
    c.title;
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.title;
}

// Names each parameterised test after its case's title, so titles must be unique and hold only
// letters, digits and underscores, as gtest requires.
struct by_title {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.title;
    }
};

// Lower-case hex pairs separated by spaces; for example, bytes 0xf8 0x05 give "f8 05". Empty input
// gives an empty string.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Decoding, from the hardware documents' tables ------------------------------

enum class items { gbdk, neslib, smslib, md, snes, gba, pce };
// convention selects the item record layout read by read_items and tile_at; format selects the
// tile pixel layout read by pixel.
enum class tiles { md, gba, sms, gb, nes, snes, pce };

// One converter setup under test: its console and options, plus what decoding needs to know of the
// output: palette line size and count, whether items carry flip bits, the smallest sprite, tile
// base and modes.
struct target {
    std::string title;
    std::string console;
    std::vector<std::string> options;
    items convention;
    tiles format;
    int colours, lines;
    bool flips;
    int piece_w = 8, piece_h = 8;    // the smallest sprite
    std::vector<int> pair = {};      // SNES: small and large sides
    int base = 0;                    // added to absolute tile numbers
    bool tall = false, bank = false; // 8x16 mode; CGB bank bit
    int pivot_x = -1, pivot_y = -1;  // default: the frame's centre
};

// One decoded sprite: offset from the pivot, size in pixels, first tile, flip bits and palette
// line.
struct item {
    int dx, dy, w, h;
    uint32_t tile;
    bool hflip, vflip;
    int line;
};

// Reading past the data throws, so a short or unterminated table fails the test instead of reading
// beyond the string.
uint32_t byte_at(const std::string& s, size_t at)
{
    if (at >= s.size())
        throw std::runtime_error("read past the end at " + std::to_string(at));
    return uint8_t(s[at]);
}
// Bytes f8 ff give 0xfff8.
uint32_t le16(const std::string& s, size_t at)
{
    return byte_at(s, at) | byte_at(s, at + 1) << 8;
}
// Bytes ff f8 give 0xfff8.
uint32_t be16(const std::string& s, size_t at)
{
    return byte_at(s, at) << 8 | byte_at(s, at + 1);
}
// 0xf8 gives -8.
int s8(uint32_t v)
{
    return int8_t(uint8_t(v));
}
// 0xfff8 gives -8, the offset of a 16x16 frame's top left from its centre.
int s16(uint32_t v)
{
    return int16_t(uint16_t(v));
}

// One frame's items, up to its end marker, with offsets from the pivot.
std::vector<item> read_items(const target& t, const std::string& data, size_t at)
{
    std::vector<item> out;
    // Running position for the gbdk records, whose offsets are relative to the previous sprite;
    // the other layouts give offsets from the pivot directly.
    int x = 0, y = 0;
    const int small_h = t.tall ? 16 : 8;
    for (;;) {
        item it{};
        switch (t.convention) {
        case items::gbdk: {
            if (byte_at(data, at) == 0x80)
                return out;
            y += s8(byte_at(data, at));
            x += s8(byte_at(data, at + 1));
            const uint32_t props = byte_at(data, at + 3);
            it = {x,
                  y,
                  8,
                  small_h,
                  byte_at(data, at + 2) + (t.bank ? (props >> 3 & 1) * 256 : 0),
                  bool(props & 0x20),
                  bool(props & 0x40),
                  int(t.bank ? props & 7 : props >> 4 & 1)};
            at += 4;
            break;
        }
        // Four bytes: x, y, tile, attribute. In 8x16 mode the tile's low bit selects the upper 256
        // tiles, so 05 means tile 260, which with base 260 is tile 0; bits 0-1 give the line, and
        // bits 6 and 7 the flips.
        case items::neslib: {
            if (byte_at(data, at) == 0x80)
                return out;
            uint32_t tile = byte_at(data, at + 2);
            if (t.tall)
                tile = (tile & 0xfe) + (tile & 1) * 256;
            const uint32_t attr = byte_at(data, at + 3);
            it = {s8(byte_at(data, at)),
                  s8(byte_at(data, at + 1)),
                  8,
                  small_h,
                  tile - t.base,
                  bool(attr & 0x40),
                  bool(attr & 0x80),
                  int(attr & 3)};
            at += 4;
            break;
        }
        case items::smslib:
            if (byte_at(data, at) == 0x80)
                return out;
            it = {s8(byte_at(data, at)),
                  s8(byte_at(data, at + 1)),
                  8,
                  small_h,
                  byte_at(data, at + 2) - t.base,
                  false,
                  false,
                  0};
            at += 3;
            break;
        case items::md: {
            if (be16(data, at) == 0x8000)
                return out;
            const uint32_t size = byte_at(data, at + 2), attr = be16(data, at + 4);
            it = {s16(be16(data, at + 6)), s16(be16(data, at)), int((size >> 2 & 3) + 1) * 8,
                  int((size & 3) + 1) * 8, attr & 0x7ff,        bool(attr & 0x800),
                  bool(attr & 0x1000),     int(attr >> 13 & 3)};
            at += 8;
            break;
        }
        // Eight little-endian bytes: x, y, tile low byte, attribute, index into the small/large
        // pair, then an unread byte. Attribute 0x26 gives tile bit 8 clear and line (0x26 >> 1) &
        // 7 = 3.
        case items::snes: {
            if (le16(data, at) == 0x8000)
                return out;
            const uint32_t attr = byte_at(data, at + 5);
            const int side = t.pair[byte_at(data, at + 6)];
            it = {s16(le16(data, at)),
                  s16(le16(data, at + 2)),
                  side,
                  side,
                  byte_at(data, at + 4) | (attr & 1) << 8,
                  bool(attr & 0x40),
                  bool(attr & 0x80),
                  int(attr >> 1 & 7)};
            at += 8;
            break;
        }
        case items::gba: {
            if (le16(data, at) == 0x8000)
                return out;
            static const int sides[3][4][2] = {{{8, 8}, {16, 16}, {32, 32}, {64, 64}},
                                               {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
                                               {{8, 16}, {8, 32}, {16, 32}, {32, 64}}};
            const uint32_t shape = le16(data, at + 4) >> 14, attr1 = le16(data, at + 6),
                           attr2 = le16(data, at + 8);
            if (shape > 2)
                throw std::runtime_error("bad shape");
            const int* wh = sides[shape][attr1 >> 14];
            it = {s16(le16(data, at + 2)),
                  s16(le16(data, at)),
                  wh[0],
                  wh[1],
                  attr2 & 0x3ff,
                  bool(attr1 & 0x1000),
                  bool(attr1 & 0x2000),
                  int(attr2 >> 12)};
            at += 10;
            break;
        }
        case items::pce: {
            if (le16(data, at) == 0x8000)
                return out;
            const uint32_t word3 = le16(data, at + 6);
            static const int heights[4] = {16, 32, 0, 64};
            it = {s16(le16(data, at + 2)),
                  s16(le16(data, at)),
                  word3 & 0x100 ? 32 : 16,
                  heights[word3 >> 12 & 3],
                  le16(data, at + 4) >> 1 & 0x3ff,
                  bool(word3 & 0x800),
                  bool(word3 & 0x8000),
                  int(word3 & 15)};
            if (it.h == 0 || !(word3 & 0x80))
                throw std::runtime_error("bad size or behind the background");
            at += 8;
            break;
        }
        }
        out.push_back(it);
    }
}

// The tile that holds tile column c, row r of a sprite, as the hardware
// finds it.
uint32_t tile_at(const target& t, const item& it, int c, int r)
{
    const uint32_t first = it.tile;
    switch (t.convention) {
    // In 8x16 mode the top half is the even tile of the pair and the bottom half the odd one.
    case items::gbdk: return t.tall ? (r == 0 ? first & ~1u : first | 1) : first;
    case items::neslib: return first + uint32_t(r);
    case items::smslib: return t.tall ? (first & ~1u) + uint32_t(r) : first;
    case items::md: return first + uint32_t(c * (it.h / 8) + r);
    case items::snes: {
        // No carry: the column wraps in its row of 16, the row in its page.
        const uint32_t column = (first + uint32_t(c)) & 15;
        const uint32_t row = ((first >> 4) + uint32_t(r)) & 15;
        return (first & 0x100) | row << 4 | column;
    }
    case items::gba: return first + uint32_t(r * (it.w / 8) + c);
    // Large sprites start on an aligned cell: bit 0 is cleared for 32 wide, bit 1 for 32 high, and
    // bits 1 and 2 for 64 high. Cells then run two per row, so row 3, column 1 adds 7.
    case items::pce: {
        uint32_t cell = first;
        if (it.w == 32)
            cell &= ~1u;
        if (it.h == 32)
            cell &= ~2u;
        if (it.h == 64)
            cell &= ~6u;
        return cell + uint32_t(2 * r + c);
    }
    }
    return 0;
}

// Colour 0 to 15 of pixel x, y in tile n; for the planar formats the leftmost pixel sits in each
// byte's top bit, as plane reads it.
int pixel(const target& t, const std::string& data, uint32_t n, int x, int y)
{
    auto plane = [&](size_t at) { return byte_at(data, at) >> (7 - x) & 1; };
    switch (t.format) {
    // 32 bytes a tile, four bits a pixel, left pixel in the high nibble; the gba format below puts
    // it in the low one.
    case tiles::md: return int(byte_at(data, n * 32 + y * 4 + x / 2) >> (x % 2 ? 0 : 4) & 15);
    case tiles::gba: return int(byte_at(data, n * 32 + y * 4 + x / 2) >> (x % 2 ? 4 : 0) & 15);
    // Row y's four bytes hold planes 0 to 3 in turn.
    case tiles::sms: {
        int v = 0;
        for (int p = 0; p < 4; ++p)
            v |= int(plane(n * 32 + y * 4 + p)) << p;
        return v;
    }
    // Two bytes a row: plane 0, then plane 1.
    case tiles::gb: return int(plane(n * 16 + y * 2) | plane(n * 16 + y * 2 + 1) << 1);
    // Plane 0 fills the first 8 bytes of the tile, and plane 1 the next 8.
    case tiles::nes: return int(plane(n * 16 + y) | plane(n * 16 + 8 + y) << 1);
    // Planes 0 and 1 interleave by row in the first 16 bytes, and planes 2 and 3 in the next 16.
    case tiles::snes: {
        int v = 0;
        for (int p = 0; p < 4; ++p)
            v |= int(plane(n * 32 + (p / 2) * 16 + y * 2 + p % 2)) << p;
        return v;
    }
    // A 16x16 cell of 128 bytes: four planes of 32 bytes, sixteen little-endian words each, with
    // the left pixel in bit 15.
    case tiles::pce: {
        int v = 0;
        for (int p = 0; p < 4; ++p)
            v |= int(le16(data, n * 128 + p * 32 + y * 2) >> (15 - x) & 1) << p;
        return v;
    }
    }
    return 0;
}

// A frame drawn from its items: palette index line * colours + colour, 0
// where no sprite shows a colour. An opaque pixel outside the frame, or two
// sprites disagreeing on one, fails the test.
std::vector<int> draw_frame(const target& t, const std::vector<item>& list,
                            const std::string& tile_data, int fw, int fh, int px, int py)
{
    // Tiles are 16 pixels for the pce format and 8 otherwise.
    const int side = t.format == tiles::pce ? 16 : 8;
    std::vector<int> canvas(size_t(fw) * fh, 0);
    for (const item& it : list)
        for (int sy = 0; sy < it.h; ++sy)
            for (int sx = 0; sx < it.w; ++sx) {
                // A flipped sprite shows its source mirrored, so screen pixel sx reads source
                // column w - 1 - sx.
                const int ux = it.hflip ? it.w - 1 - sx : sx, uy = it.vflip ? it.h - 1 - sy : sy;
                const uint32_t tile = tile_at(t, it, ux / side, uy / side);
                const int colour = pixel(t, tile_data, tile, ux % side, uy % side);
                if (colour == 0)
                    continue;
                // Screen position is the pivot plus the sprite's offset plus the pixel.
                const int x = px + it.dx + sx, y = py + it.dy + sy;
                if (x < 0 || y < 0 || x >= fw || y >= fh) {
                    ADD_FAILURE() << "opaque pixel outside the frame at " << x << ", " << y;
                    continue;
                }
                int& shown = canvas[size_t(y) * fw + x];
                const int index = it.line * t.colours + colour;
                // A later sprite overwrites an earlier one, so any overlap must agree on the
                // index.
                if (shown && shown != index)
                    ADD_FAILURE() << "sprites disagree at " << x << ", " << y;
                shown = index;
            }
    return canvas;
}

// Sheets -------------------------------------------------------------------

constexpr int frame_w = 40, frame_h = 32, across = 4, down = 2;

void put(png_picture& p, int x, int y, int index)
{
    p.indices[size_t(y) * p.width + x] = uint8_t(index);
}

// Frames 0-3 hold random shapes on one palette line each, with holes of
// colour 0 on other lines; frames 4-7 one random block of the smallest
// sprite size, plain, mirrored left-right, top-bottom and both.
png_picture random_sheet(const target& t, unsigned seed)
{
    std::mt19937 rng(seed);
    png_picture p;
    // Four frames across and two down: a 160 x 64 sheet.
    p.width = frame_w * across;
    p.height = frame_h * down;
    p.palette = test_palette(t.colours * t.lines);
    p.indices.assign(size_t(p.width) * p.height, 0);
    // Any colour but 0 of a line.
    auto colour = [&] { return 1 + int(rng() % unsigned(t.colours - 1)); };
    for (int f = 0; f < 4; ++f) {
        const int ox = f * frame_w, line = f % t.lines;
        for (int shape = 0; shape < 3; ++shape) {
            // Shapes 2 to 21 wide and 2 to 17 high, placed to fit wholly in the frame; half are
            // outlines only.
            const int w = 2 + int(rng() % 20), h = 2 + int(rng() % 16);
            const int x0 = int(rng() % unsigned(frame_w - w)),
                      y0 = int(rng() % unsigned(frame_h - h));
            const bool ring = rng() % 2;
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x)
                    if (!ring || y == y0 || x == x0 || y == y0 + h - 1 || x == x0 + w - 1)
                        put(p, ox + x, y, line * t.colours + colour());
        }
        for (int dot = 0; dot < 4; ++dot)
            put(p, ox + int(rng() % frame_w), int(rng() % frame_h), line * t.colours + colour());
        // Holes use colour 0 of a random line, which is transparent whatever the line, so the line
        // of a transparent index must be ignored.
        for (int hole = 0; hole < 6; ++hole)
            put(p, ox + int(rng() % frame_w), int(rng() % frame_h),
                int(rng() % unsigned(t.lines)) * t.colours);
    }
    // One block of the smallest sprite's size, in random colours on the last line.
    std::vector<int> block(size_t(t.piece_w) * t.piece_h);
    const int line = t.lines - 1;
    for (int& v : block)
        v = line * t.colours + colour();
    for (int m = 0; m < 4; ++m) {
        // Frame 4 + m gets its block offset 1 + 3m across and 2 + m down, off the tile grid; with
        // a 16x16 block and m = 3 it spans 10 to 25 across and 5 to 20 down, inside the 40x32
        // frame.
        const int ox = m * frame_w + 1 + m * 3, oy = frame_h + 2 + m;
        for (int y = 0; y < t.piece_h; ++y)
            for (int x = 0; x < t.piece_w; ++x) {
                // Bit 0 of m mirrors the block left-right, and bit 1 top-bottom.
                const int sx = m & 1 ? t.piece_w - 1 - x : x, sy = m & 2 ? t.piece_h - 1 - y : y;
                put(p, ox + x, oy + y, block[size_t(sy) * t.piece_w + sx]);
            }
    }
    return p;
}

// The frame's indices row by row, with any colour 0 turned to index 0, the same value draw_frame
// leaves where nothing shows.
std::vector<int> sheet_frame(const target& t, const png_picture& p, int f)
{
    std::vector<int> out;
    const int ox = (f % across) * frame_w, oy = (f / across) * frame_h;
    for (int y = 0; y < frame_h; ++y)
        for (int x = 0; x < frame_w; ++x) {
            const int index = p.indices[size_t(oy + y) * p.width + ox + x];
            out.push_back(index % t.colours ? index : 0);
        }
    return out;
}

// Console and the 40x32 frame size first, then the target's own options, then the test's.
std::vector<std::string> args_of(const target& t, const std::vector<std::string>& more)
{
    std::vector<std::string> args{"console=" + t.console, "sprites=" + std::to_string(frame_w) +
                                                              "x" + std::to_string(frame_h)};
    args.insert(args.end(), t.options.begin(), t.options.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Positional aggregates in field order; TextOutput picks entries by position, so reordering this
// list changes what it tests.
const target targets[] = {
    {"sms", "sms", {}, items::smslib, tiles::sms, 16, 1, false},
    {"sms_8x16_base",
     "sms",
     {"sprite_size=8x16", "base=32"},
     items::smslib,
     tiles::sms,
     16,
     1,
     false,
     8,
     16,
     {},
     32,
     true},
    {"gamegear", "gamegear", {}, items::smslib, tiles::sms, 16, 1, false},
    {"gameboy_dmg", "gameboy", {}, items::gbdk, tiles::gb, 4, 2, true},
    {"gameboy_dmg_8x16",
     "gameboy",
     {"sprite_size=8x16"},
     items::gbdk,
     tiles::gb,
     4,
     2,
     true,
     8,
     16,
     {},
     0,
     true},
    {"gameboy_cgb_8x16",
     "gameboy",
     {"model=cgb", "sprite_size=8x16"},
     items::gbdk,
     tiles::gb,
     4,
     8,
     true,
     8,
     16,
     {},
     0,
     true,
     true},
    {"nes", "nes", {}, items::neslib, tiles::nes, 4, 4, true},
    {"nes_8x16_base",
     "nes",
     {"sprite_size=8x16", "base=0x120"},
     items::neslib,
     tiles::nes,
     4,
     4,
     true,
     8,
     16,
     {},
     0x120,
     true},
    {"snes", "snes", {}, items::snes, tiles::snes, 16, 8, true, 8, 8, {8, 16}},
    {"snes_16_32",
     "snes",
     {"sprite_size=16x16,32x32"},
     items::snes,
     tiles::snes,
     16,
     8,
     true,
     16,
     16,
     {16, 32}},
    {"gba_pivot",
     "gba",
     {"pivot=3,30"},
     items::gba,
     tiles::gba,
     16,
     16,
     true,
     8,
     8,
     {},
     0,
     false,
     false,
     3,
     30},
    {"pcengine", "pcengine", {}, items::pce, tiles::pce, 16, 16, true, 16, 16},
    {"megadrive_bin", "megadrive-bin", {}, items::md, tiles::md, 16, 4, true},
};

class RoundTrip : public ::testing::TestWithParam<target> {};

// Decodes every frame from the binary tables and tiles, then checks the planted blocks and the
// preview against the sheet.
TEST_P(RoundTrip, BinaryTablesAndTilesRebuildEveryFrame)
{
    const target& t = GetParam();
    const png_picture sheet = random_sheet(t, 77);
    // Binary output plus a preview picture written to shown.png.
    conversion c(args_of(t, {"format=bin", "preview=shown.png"}), sheet);
    ASSERT_EQ(c.result.status, 0) << c.result.out << c.result.err;
    const std::string sprites = c.output("pic.sprites.bin"), frames = c.output("pic.frames.bin"),
                      tile_data = c.output("pic.tiles.bin");
    const int frame_count = across * down;
    // frames.bin holds one 16-bit offset into sprites.bin per frame: 8 frames, 16 bytes.
    ASSERT_EQ(frames.size(), size_t(frame_count) * 2);
    // Unset pivots default to the frame centre, 20,16.
    const int px = t.pivot_x >= 0 ? t.pivot_x : frame_w / 2;
    const int py = t.pivot_y >= 0 ? t.pivot_y : frame_h / 2;
    std::vector<std::vector<item>> lists;
    for (int f = 0; f < frame_count; ++f) {
        // Offsets are big-endian for the md layout and little-endian otherwise.
        const size_t at =
            t.convention == items::md ? be16(frames, size_t(f) * 2) : le16(frames, size_t(f) * 2);
        lists.push_back(read_items(t, sprites, at));
        // Each frame rebuilt from its items and the tile bytes must equal the sheet's frame index
        // for index, palette line included.
        EXPECT_EQ(draw_frame(t, lists.back(), tile_data, frame_w, frame_h, px, py),
                  sheet_frame(t, sheet, f))
            << "frame " << f;
    }
    // The planted block and its mirrors: one piece each, sharing tiles
    // through the flip bits where the sprites have them.
    for (int m = 0; m < 4; ++m) {
        const std::vector<item>& planted = lists[size_t(4 + m)];
        ASSERT_EQ(planted.size(), 1u) << "frame " << 4 + m;
        // Where items have flip bits, the mirrored blocks reuse frame 4's tile; otherwise only
        // frame 4 itself may match it, and each mirror must point at a different tile.
        EXPECT_EQ(planted[0].tile == lists[4][0].tile, t.flips || m == 0) << "frame " << 4 + m;
        EXPECT_EQ(planted[0].hflip, t.flips && (m & 1)) << "frame " << 4 + m;
        EXPECT_EQ(planted[0].vflip, t.flips && (m & 2)) << "frame " << 4 + m;
    }

    // The preview shows the frames side by side, drawn from the same bytes.
    load_result shown = load_png(c.dir.file("shown.png").c_str());
    ASSERT_TRUE(shown.pic) << shown.message;
    // All eight frames in one row: 320 x 32.
    ASSERT_EQ(shown.pic->width, uint32_t(frame_w * frame_count));
    ASSERT_EQ(shown.pic->height, uint32_t(frame_h));
    for (int f = 0; f < frame_count; ++f) {
        std::vector<int> drawn;
        for (int y = 0; y < frame_h; ++y)
            for (int x = 0; x < frame_w; ++x)
                drawn.push_back(shown.pic->row(uint32_t(y))[f * frame_w + x]);
        EXPECT_EQ(drawn, sheet_frame(t, sheet, f)) << "preview of frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RoundTrip, ::testing::ValuesIn(targets), by_title());

// The C header holds the binary files' bytes: each frame's items by
// NAME_frames, the tiles and the palette.
std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Runs until start passes the end, so a trailing empty entry is still tried, as "/" + name.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

class TextOutput : public ::testing::TestWithParam<target> {};

TEST_P(TextOutput, CHeaderHoldsTheBinaryBytes)
{
    const target& t = GetParam();
    // A machine without a C compiler skips the test rather than failing it.
    const std::string cc = find_program("cc");
    if (cc.empty())
        GTEST_SKIP() << "no C compiler";
    const png_picture sheet = random_sheet(t, 5);
    // The same sheet is converted twice, so the text output can be checked against the binary.
    conversion bin(args_of(t, {"format=bin"}), sheet);
    conversion text(args_of(t, {"format=c"}), sheet);
    ASSERT_EQ(bin.result.status, 0) << bin.result.err;
    ASSERT_EQ(text.result.status, 0) << text.result.err;
    // A C program that writes the tiles, each frame's item list in order, then the palette to
    // stdout, and exits non-zero unless pic_frame_count is 8.
    std::string program = "#include <stdio.h>\n#include \"pic.h\"\n"
                          "static void dump(const void* p, unsigned n) {\n"
                          "  fwrite(p, 1, n, stdout); }\n"
                          "int main(void) {\n"
                          "  dump(pic_tiles, sizeof pic_tiles);\n";
    for (int f = 0; f < across * down; ++f)
        program += "  dump(pic_frames[" + std::to_string(f) + "], sizeof pic_frame_" +
                   std::to_string(f) + ");\n";
    program += "  dump(pic_pal, sizeof pic_pal);\n  return pic_frame_count != " +
               std::to_string(across * down) + ";\n}\n";
    write_file(text.dir.file("main.c"), program);
    run_result built =
        run_command({cc, "-std=c99", "-Wall", "-Werror", "-o", "dump", "main.c"}, text.dir.path);
    ASSERT_EQ(built.status, 0) << built.err;
    run_result dumped = run_command({text.dir.file("dump")}, text.dir.path);
    ASSERT_EQ(dumped.status, 0);
    // The header's bytes must equal the tiles, sprites and palette binaries joined in that order,
    // so sprites.bin must hold the frames' lists back to back; hex makes a mismatch readable.
    EXPECT_EQ(hex(dumped.out), hex(bin.output("pic.tiles.bin") + bin.output("pic.sprites.bin") +
                                   bin.output("pic.pal.bin")));
}

// Every target with a C format whose palette is written (the NES writes none).
INSTANTIATE_TEST_SUITE_P(Targets, TextOutput,
                         ::testing::Values(targets[1], targets[2], targets[3], targets[5],
                                           targets[9], targets[10], targets[11]),
                         by_title());

// Worked examples of the hardware documents ------------------------------------
//
// A 16x16 frame, every pixel opaque, pivot at its centre: the item bytes
// the documents give, with what these converters leave out (flips,
// priority) taken out.

struct worked {
    std::string title;
    std::vector<std::string> args;
    // Colours per line, and the line every pixel uses.
    int colours, line;
    std::string items;
};

class Worked : public ::testing::TestWithParam<worked> {};

// A 16x16 frame of random non-zero colours on one line, cut with the default centre pivot, must
// give the documents' item bytes exactly.
TEST_P(Worked, ItemBytes)
{
    const worked& w = GetParam();
    png_picture p;
    p.width = p.height = 16;
    p.palette = test_palette(256);
    std::mt19937 rng(3);
    for (int i = 0; i < 256; ++i)
        p.indices.push_back(uint8_t(w.line * w.colours + 1 + int(rng() % unsigned(w.colours - 1))));
    std::vector<std::string> args = w.args;
    args.push_back("sprites=16x16");
    args.push_back("format=bin");
    conversion c(args, p);
    ASSERT_EQ(c.result.status, 0) << c.result.out << c.result.err;
    EXPECT_EQ(hex(c.output("pic.sprites.bin")), w.items);
}

// Each example is two 8x16 items or one 16x16 item at -8,-8. For example, the smslib bytes f8 f8
// 14 and 00 f8 16 are tiles 20 and 22, less base 20, at -8,-8 and 0,-8, and the megadrive item's
// size byte 05 is 16x16.
INSTANTIATE_TEST_SUITE_P(
    Documents, Worked,
    ::testing::Values(
        worked{"gbdk_obp1",
               {"console=gameboy", "sprite_size=8x16"},
               4,
               1,
               "f8 f8 00 10 00 08 02 10 80 00 00 00"},
        worked{"neslib_high_table",
               {"console=nes", "sprite_size=8x16", "base=260"},
               4,
               2,
               "f8 f8 05 02 00 f8 07 02 80"},
        worked{"smslib",
               {"console=sms", "sprite_size=8x16", "base=20"},
               16,
               0,
               "f8 f8 14 00 f8 16 80"},
        worked{"megadrive", {"console=megadrive-bin"}, 16, 1, "ff f8 05 00 20 00 ff f8 80 00"},
        worked{"snes_large", {"console=snes"}, 16, 3, "f8 ff f8 ff 00 26 01 00 00 80"},
        worked{"gba", {"console=gba"}, 16, 5, "f8 ff f8 ff 00 00 00 40 00 50 00 80"},
        worked{"pcengine", {"console=pcengine"}, 16, 2, "f8 ff f8 ff 00 00 82 00 00 80"}),
    by_title());

// The documents' PC Engine cell: row 0 holds colours 0 to 15.
TEST(SpriteTiles, PcEngineCellPlanes)
{
    png_picture p;
    p.width = p.height = 16;
    p.palette = test_palette(16);
    for (int i = 0; i < 256; ++i)
        p.indices.push_back(uint8_t(i < 16 ? i : 1));
    conversion c({"console=pcengine", "sprites=16x16", "format=bin"}, p);
    ASSERT_EQ(c.result.status, 0) << c.result.err;
    const std::string cell = c.output("pic.tiles.bin");
    // One 16x16 cell is 128 bytes.
    ASSERT_EQ(cell.size(), 128u);
    // The first word of each 32-byte plane is row 0. Plane 0 is set at the odd x, bits 14, 12 down
    // to 0, giving 0x5555; plane 3 is set at x 8 to 15, bits 7 to 0, giving 0x00ff, stored ff 00.
    EXPECT_EQ(hex(cell.substr(0x00, 2) + cell.substr(0x20, 2) + cell.substr(0x40, 2) +
                  cell.substr(0x60, 2)),
              "55 55 33 33 0f 0f ff 00");
}

// Messages -------------------------------------------------------------------

struct refusal {
    std::string title;
    std::vector<std::string> args;
    uint32_t width, height;
    std::string message;
    // Whether the message is expected on stderr rather than stdout.
    bool on_stderr;
};

class Refusals : public ::testing::TestWithParam<refusal> {};

// Every refusal must exit with status 1, print its message and leave no output files.
TEST_P(Refusals, NothingWritten)
{
    const refusal& r = GetParam();
    png_picture p;
    p.width = r.width;
    p.height = r.height;
    p.palette = test_palette(16);
    // Every pixel is index 1, so only the arguments and the sheet size can cause the refusal.
    p.indices.assign(size_t(r.width) * r.height, 1);
    conversion c(r.args, p);
    EXPECT_EQ(c.result.status, 1);
    EXPECT_NE((r.on_stderr ? c.result.err : c.result.out).find(r.message), std::string::npos)
        << c.result.out << c.result.err;
    EXPECT_TRUE(c.outputs().empty());
}

// Frames are numbered across then down. In a 40-wide sheet of 16-wide frames, frame 2 starts at x
// 32 with 8 columns left; in a 32 x 20 sheet, frame 2 starts the second row at y 16 with 4 rows
// left.
INSTANTIATE_TEST_SUITE_P(
    Sheets, Refusals,
    ::testing::Values(
        refusal{"partial_column",
                {"console=gba", "sprites=16x16"},
                40,
                32,
                "frame 2 (at x 32, y 0) is only 8 x 16 pixels: the sheet is 40 x 32, frames are 16 "
                "x 16",
                true},
        refusal{"partial_row",
                {"console=nes", "sprites=16x16"},
                32,
                20,
                "frame 2 (at x 0, y 16) is only 16 x 4 pixels",
                true},
        refusal{"more_frames_than_held",
                {"console=sms", "sprites=16x16", "frames=5"},
                32,
                32,
                "Bad frames: 5 (the sheet holds 4 frames of 16 x 16)",
                false},
        refusal{
            "no_height", {"console=snes", "sprites=16"}, 32, 32, "Bad sprites: 16 (use WxH", false},
        refusal{"zero", {"console=snes", "sprites=0x8"}, 32, 32, "Bad sprites: 0x8", false},
        refusal{"too_large",
                {"console=snes", "sprites=2048x8"},
                32,
                32,
                "Bad sprites: 2048x8 (frames are at most 1024x1024 pixels)",
                false},
        refusal{"bad_pivot",
                {"console=gba", "sprites=16x16", "pivot=8"},
                32,
                32,
                "Bad pivot: 8",
                false},
        refusal{"size_the_hardware_lacks",
                {"console=gameboy", "sprites=16x16", "sprite_size=8x32"},
                32,
                32,
                "Unknown sprite_size: 8x32 (use 8x8, 8x16)",
                false},
        refusal{"odd_base_for_8x16",
                {"console=nes", "sprites=16x16", "sprite_size=8x16", "base=3"},
                32,
                32,
                "Bad base: 3 (8x16 sprites begin on an even tile)",
                false}),
    by_title());

// With frames=2 the 40x16 sheet converts: the two whole frames are taken and the partial third
// column is never reached, giving 2 offsets of 2 bytes.
TEST(SpriteSheets, FramesStopBeforeAPartialFrame)
{
    png_picture p;
    p.width = 40;
    p.height = 16;
    p.palette = test_palette(16);
    p.indices.assign(40 * 16, 1);
    conversion c({"console=gba", "sprites=16x16", "frames=2", "format=bin"}, p);
    ASSERT_EQ(c.result.status, 0) << c.result.err;
    EXPECT_EQ(c.output("pic.frames.bin").size(), 4u);
}

// What the hardware cannot show: one warning line naming the frame, the
// output still written.
struct limit {
    // A frame's size, its opaque areas and the one warning expected.
    std::string title;
    std::string console;
    uint32_t width, height;
    std::vector<area> areas;
    std::string warning;
};

class Limits : public ::testing::TestWithParam<limit> {};

TEST_P(Limits, WarnNamingTheFrame)
{
    const limit& l = GetParam();
    png_picture p;
    // Two frames side by side: frame 0 stays empty and frame 1 holds the areas, so every warning
    // names frame 1 and x positions gain the frame width.
    p.width = l.width * 2;
    p.height = l.height;
    p.palette = test_palette(32);
    const frame f = filled(l.width, l.height, l.areas);
    for (uint32_t y = 0; y < l.height; ++y) {
        for (uint32_t x = 0; x < l.width; ++x)
            p.indices.push_back(0);
        for (uint32_t x = 0; x < l.width; ++x)
            p.indices.push_back(f.opaque[y * l.width + x]);
    }
    conversion c({"console=" + l.console,
                  "sprites=" + std::to_string(l.width) + "x" + std::to_string(l.height),
                  "format=bin"},
                 p);
    EXPECT_EQ(c.result.status, 0);
    // stderr must hold exactly one warning line and nothing else.
    EXPECT_EQ(c.result.err, "warning: " + l.warning + "\n");
    EXPECT_NE(c.output("pic.sprites.bin"), "(missing)");
}

// count 1x1 dots, step pixels apart, on each of rows rows spaced 8 pixels apart; for example,
// dots(11, 8, 1) spreads 11 dots over 88 pixels of row 0.
std::vector<area> dots(uint32_t count, uint32_t step, uint32_t rows)
{
    std::vector<area> out;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < count; ++i)
            out.push_back({i * step, r * 8, 1, 1});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Hardware, Limits,
    ::testing::Values(
        limit{"gameboy_line", "gameboy", 88, 8, dots(11, 8, 1),
              "frame 1 has 11 sprites on line 0; the Game Boy draws 10 a line"},
        limit{"sms_frame", "sms", 64, 72, dots(8, 8, 9),
              "frame 1 has 72 sprites; the Master System shows 64"},
        limit{"megadrive_pixels",
              "megadrive-bin",
              352,
              32,
              {{0, 0, 352, 32}},
              "frame 1 takes 352 sprite pixels on line 0; the Mega Drive draws 320 a line"},
        limit{"pcengine_cells",
              "pcengine",
              272,
              16,
              {{0, 0, 272, 16}},
              "frame 1 takes 17 16-pixel cells on line 0; the PC Engine draws 16 a line"},
        limit{"index_beyond_the_lines",
              "gameboy",
              16,
              16,
              {{3, 2, 1, 1, 9}},
              "frame 1 (at x 19, y 2) uses palette index 9; Game Boy sprites hold indices 0 to 7 "
              "(frames that do: 1)"},
        limit{"mixed_lines",
              "gba",
              16,
              16,
              {{2, 2, 2, 1, 1}, {4, 2, 1, 1, 17}},
              "frame 1: the sprite at x 2, y 2 mixes palette lines 0 and 1 and is drawn with line "
              "0"}),
    by_title());

} // namespace
