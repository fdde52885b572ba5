/*
 * Draws palette-indexed pictures in code and packs them into several consoles' tile layouts, plus
 * one tile map and some hash-filled bytes. Every pixel comes from fixed arithmetic or from noise()
 * with fixed seeds, so graphics_corpus() returns the same bytes on every call. The text() and
 * font_picture() drawings read glyphs from one hex string. tiles() turns any picture whose sides
 * are multiples of 8 into tile bytes, and tile_map() builds on tiles().
 */
#include "gfx_corpus.h"

#include <array>
#include <cstdlib>
#include <map>
#include <string_view>

namespace {

// A 5x7 font for characters 20h..5Fh, one row of 5 pixels per byte.
constexpr std::string_view font_5x7 = "00000000000000"
                                      "04040404040004"
                                      "0a0a0a00000000"
                                      "0a0a1f0a1f0a0a"
                                      "040f140e051e04"
                                      "18190204081303"
                                      "0c12140815120d"
                                      "0c040800000000"
                                      "02040808080402"
                                      "08040202020408"
                                      "0004150e150400"
                                      "0004041f040400"
                                      "000000000c0408"
                                      "0000001f000000"
                                      "00000000000c0c"
                                      "00010204081000"
                                      "0e11131519110e"
                                      "040c040404040e"
                                      "0e11010204081f"
                                      "1f02040201110e"
                                      "02060a121f0202"
                                      "1f101e0101110e"
                                      "0608101e11110e"
                                      "1f010204080808"
                                      "0e11110e11110e"
                                      "0e11110f01020c"
                                      "000c0c000c0c00"
                                      "000c0c000c0408"
                                      "02040810080402"
                                      "00001f001f0000"
                                      "08040201020408"
                                      "0e110102040004"
                                      "0e11010d15150e"
                                      "0e1111111f1111"
                                      "1e11111e11111e"
                                      "0e11101010110e"
                                      "1c12111111121c"
                                      "1f10101e10101f"
                                      "1f10101e101010"
                                      "0e11101711110f"
                                      "1111111f111111"
                                      "0e04040404040e"
                                      "0702020202120c"
                                      "11121418141211"
                                      "1010101010101f"
                                      "111b1515111111"
                                      "11111915131111"
                                      "0e11111111110e"
                                      "1e11111e101010"
                                      "0e11111115120d"
                                      "1e11111e141211"
                                      "0f10100e01011e"
                                      "1f040404040404"
                                      "1111111111110e"
                                      "11111111110a04"
                                      "1111111515150a"
                                      "11110a040a1111"
                                      "1111110a040404"
                                      "1f01020408101f"
                                      "0e08080808080e"
                                      "00100804020100"
                                      "0e02020202020e"
                                      "040a1100000000"
                                      "0000000000001f";

// Row `row` (0..6) of character `c`, as 5 bits.
int glyph_row(char c, int row)
{
    // Each character takes 14 hex digits (7 rows of 2) and each row takes 2, so c must lie in
    // 0x20..0x5F. For example, 'A' (0x41) row 2 starts at 33 * 14 + 4 = 466.
    const size_t at = size_t(c - 0x20) * 14 + size_t(row) * 2;
    // The two hex digits give the row's 5 pixel bits, and bit 4 is the leftmost pixel.
    return int(std::strtol(std::string(font_5x7.substr(at, 2)).c_str(), nullptr, 16));
}

// The same x, y and seed always give the same value. Callers take it modulo a small number to
// scatter sparse features such as stars and pebbles.
uint32_t noise(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x9e3779b1u ^ y * 0x85ebca77u ^ seed * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// One palette index per pixel, stored row by row. at() does no bounds check, while set() silently
// drops pixels outside the picture.
struct picture {
    int width, height;
    std::vector<uint8_t> px;
    picture(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h)) {}
    uint8_t& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
    void set(int x, int y, uint8_t c)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            at(x, y) = c;
    }
};

// Each character advances 6 columns (5 pixels plus a gap), multiplied by scale. At scale 3 from x
// = 65, the second character starts at x = 83.
void text(picture& p, int x, int y, std::string_view s, int scale, uint8_t colour)
{
    for (size_t i = 0; i < s.size(); ++i)
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph_row(s[i], row) >> (4 - col) & 1)
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            p.set(x + (int(i) * 6 + col) * scale + dx, y + row * scale + dy,
                                  colour);
}

// Sky bands dithered at their edges, stars, mountains, a brick ground, the
// logo with an outline and "PRESS START": the usual title screen.
picture title_screen()
{
    // 256x192 is 32x24 tiles. Repeated sky rows and brick courses give repeated tiles.
    picture p(256, 192);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 256; ++x) {
            uint8_t c;
            if (y >= 160) {
                // Ground bricks on the bottom 32 rows. Each 8-row course shifts by 8 pixels every
                // other course, and mortar (9) runs along each course's last row and every 16th
                // column.
                const int by = y - 160, bx = x + (by / 8 % 2) * 8;
                c = by % 8 == 7 || bx % 16 == 15 ? 9 : 8;
            } else {
                // Seven 24-row sky bands use colours 1..7, and the mountains cover most of the two
                // lowest.
                const int band = y / 24, edge = y % 24;
                c = uint8_t(1 + band);
                // The first five bands are dithered, in a checkerboard, into the next band's
                // colour over their last 4 rows.
                if (edge >= 20 && (x + y) % 2 == 0 && band < 5)
                    c = uint8_t(2 + band);
                // Two triangle waves, with periods 64 and 24, put the ridge between rows 120 and
                // 140. At x = 0 it is 120 + 16 + 4 = 140; at x = 32 it is 120 + 0 + 1 = 121.
                const int ridge = 120 + std::abs(x % 64 - 32) / 2 + std::abs(x % 24 - 12) / 3;
                if (y >= ridge)
                    c = y < ridge + 3 ? 7 : 6;
                else if (y < 100 && noise(uint32_t(x), uint32_t(y), 1) % 97 == 0)
                    c = 15;
            }
            p.at(x, y) = c;
        }
    }
    // The letters are drawn on their own blank picture, so the outline test below sees only letter
    // pixels and not the sky behind them.
    picture logo(256, 192);
    // 7 characters at scale 3 span x 65..190 and y 40..60, inside the 60..195 by 36..69 area
    // scanned below. Because of that margin, the neighbour reads at x ± 1 and y ± 1 stay inside
    // the picture.
    text(logo, 65, 40, "TILVERT", 3, 1);
    for (int y = 36; y < 70; ++y)
        for (int x = 60; x < 196; ++x) {
            if (logo.at(x, y)) {
                // A vertical gradient: rows 40..45 get 11 and rows 58..60 get 14.
                p.at(x, y) = uint8_t(11 + (y - 40) / 6);
                continue;
            }
            // Any non-letter pixel with a letter pixel among its 8 neighbours becomes the outline
            // colour 10.
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near = near || logo.at(x + dx, y + dy);
            if (near)
                p.at(x, y) = 10;
        }
    text(p, 96, 100, "PRESS START", 1, 15);
    // Every character used, '@' included, lies in the font's 0x20..0x5F range.
    text(p, 80, 176, "@ 1994 TILVERT", 1, 15);
    return p;
}

// Sixteen tiles to a row: grass tops, dirt, bricks, stone blocks, water
// frames, pipes, clouds, leaves and trunks.
picture level_tileset()
{
    // 16x10 tiles, with each tile row drawing one material. Seeding noise by the row keeps the
    // rows' speckles unrelated.
    picture p(128, 80);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 128; ++x) {
            const int row = y / 8, tx = x % 8, ty = y % 8, tile = x / 8;
            const uint32_t n = noise(uint32_t(x), uint32_t(y), uint32_t(row));
            uint8_t c = 0;
            switch (row) {
            case 0: // grass over dirt
                // Grass depth is 2..4 rows, chosen per column by a hash that ignores y, so the
                // grass edge is the same in every row of the tile.
                c = ty < 2 + int(noise(uint32_t(x), 0, 7) % 3) ? 2 : (n % 7 == 0 ? 4 : 3);
                break;
            case 1:
            case 2: // dirt with pebbles
                c = n % 11 == 0 ? 5 : (n % 5 == 0 ? 4 : 3);
                break;
            case 3: { // bricks in four colourings
                // 4-row courses, each alternate course offset by 4 pixels. The pattern depends
                // only on x % 8, so tiles 0, 4, 8 and 12 come out identical, and so do the other
                // tiles four apart.
                const int bx = x + (y / 4 % 2) * 4;
                c = ty % 4 == 3 || bx % 8 == 7 ? 6 : uint8_t(7 + tile % 4);
                break;
            }
            case 4: { // 16x16 stone blocks with light and shadow edges
                // Even tiles get sy 0..7 and show the light top edge; odd tiles get sy 8..15 and
                // show the shadow row at 15.
                const int sx = x % 16, sy = y % 8 + (tile % 2) * 8;
                c = sx == 0 || sy == 0 ? 12 : (sx == 15 || sy == 15 ? 6 : 11);
                break;
            }
            case 5: { // water, one wave shifted by a pixel per frame
                // The wave row follows a triangle of the phase. For example, tile 5 at tx 0 has
                // phase 5, so its highlight is on row 2. Tiles eight apart match.
                const int phase = (tx + tile) % 8;
                c = ty == (phase < 4 ? phase : 7 - phase) ? 15 : (ty > 5 ? 13 : 14);
                break;
            }
            case 6: { // pipes, shaded bands
                const int px = x % 16;
                // A 16-pixel pipe: outline 1 on the two outer columns at each side, then bands 10,
                // 9 and 8.
                c = px < 2 || px > 13 ? 1 : (px < 5 ? 10 : (px < 11 ? 9 : 8));
                // Tiles 8..15 get a 2-row cap in the outline colour.
                if (tile >= 8 && ty < 2)
                    c = 1;
                break;
            }
            case 7: { // clouds
                // An ellipse centred in each 32-pixel span. cx runs from -16 to 15 and cy from -8
                // to 6. Inside the ellipse the top half is 15 and the bottom half 14; sky is 13.
                const int cx = x % 32 - 16, cy = ty * 2 - 8;
                c = cx * cx + cy * cy * 4 < 200 ? (cy < 0 ? 15 : 14) : 13;
                break;
            }
            case 8: // leaves, dithered
                // About a third of the pixels, chosen by hash bits above the low three, become 5.
                // The rest alternate between 4 and 2.
                c = (n >> 3) % 3 == 0 ? 5 : ((x + y) % 2 ? 4 : 2);
                break;
            // Only row 9 reaches this branch: the trunk outline 0 sits on the tile's outer
            // columns, and tiles 12..15 end in colour 3 below row 4.
            default: // trunks and roots
                c = tx == 0 || tx == 7 ? 0 : (tx % 3 == 0 ? 5 : 4);
                if (tile >= 12 && ty > 4)
                    c = 3;
            }
            p.at(x, y) = c;
        }
    }
    return p;
}

// The font as a picture: 64 glyphs, 8x8 each, in one row.
picture font_picture(bool shadow)
{
    // Characters 0x20..0x5F, each drawn one column in from its cell's left edge.
    picture p(64 * 8, 8);
    for (int g = 0; g < 64; ++g)
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph_row(char(0x20 + g), row) >> (4 - col) & 1) {
                    // Colour 3 sets both low bits, so the letter appears in the 1bpp plane and in
                    // both 2bpp planes.
                    p.at(g * 8 + 1 + col, row) = 3;
                    // The shadow (1) goes down and to the right, inside the glyph's own cell.
                    // Letter pixels of the next row are drawn later and overwrite it, so the
                    // shadow shows only where the glyph is empty. Colour 1 also sets plane 0,
                    // which is why the 1bpp font is drawn without a shadow.
                    if (shadow && col < 4 && row < 6 && p.at(g * 8 + 2 + col, row + 1) == 0)
                        p.at(g * 8 + 2 + col, row + 1) = 1;
                }
    return p;
}

// Tiles in reading order, one encoding per console layout.
enum class layout { gba4, md4, snes4, nes2, gb2, bpp1 };

// Walks the 8x8 tiles left to right, then top to bottom. The picture's width and height must be
// multiples of 8.
std::vector<uint8_t> tiles(const picture& p, layout l)
{
    std::vector<uint8_t> out;
    for (int ty = 0; ty < p.height; ty += 8)
        for (int tx = 0; tx < p.width; tx += 8) {
            // One bitplane row of the current tile, with the leftmost pixel in bit 7. Pixel bits
            // above those asked for are dropped.
            auto plane = [&](int y, int bit) {
                uint8_t b = 0;
                for (int x = 0; x < 8; ++x)
                    b = uint8_t(b << 1 | (p.at(tx + x, ty + y) >> bit & 1));
                return b;
            };
            for (int y = 0; y < 8; ++y) {
                switch (l) {
                case layout::gba4:
                case layout::md4:
                    for (int x = 0; x < 8; x += 2) {
                        const int a = p.at(tx + x, ty + y), b = p.at(tx + x + 1, ty + y);
                        // The two layouts differ in nibble order: pixels 3, 5 become 0x53 for gba4
                        // and 0x35 for md4.
                        out.push_back(uint8_t(l == layout::gba4 ? a | b << 4 : a << 4 | b));
                    }
                    break;
                case layout::snes4:
                case layout::gb2:
                    // snes4 and gb2 interleave planes 0 and 1 row by row, giving 16 bytes per
                    // tile. snes4 then adds planes 2 and 3 the same way below, for 32 bytes.
                    out.push_back(plane(y, 0));
                    out.push_back(plane(y, 1));
                    break;
                case layout::nes2:
                // nes2 writes all of plane 0 first, then plane 1 below, for 16 bytes; bpp1 stops
                // after plane 0, at 8 bytes.
                case layout::bpp1: out.push_back(plane(y, 0)); break;
                }
            }
            if (l == layout::snes4)
                for (int y = 0; y < 8; ++y) {
                    out.push_back(plane(y, 2));
                    out.push_back(plane(y, 3));
                }
            if (l == layout::nes2)
                for (int y = 0; y < 8; ++y)
                    out.push_back(plane(y, 1));
        }
    return out;
}

// Unique tiles numbered in order of appearance, 16-bit little-endian entries.
std::vector<uint8_t> tile_map(const picture& p)
{
    // The 32-byte gba4 encoding is the key, so tiles that differ in any pixel get different
    // numbers.
    const std::vector<uint8_t> all = tiles(p, layout::gba4);
    // Keys as strings: GCC 12 warns falsely about comparing byte vectors.
    std::map<std::string, uint16_t> index;
    std::vector<uint8_t> out;
    for (size_t t = 0; t < all.size(); t += 32) {
        const std::string tile(reinterpret_cast<const char*>(all.data()) + t, 32);
        // emplace leaves an existing key alone and returns it, so a repeated tile reuses its first
        // number. The title's 768 tiles fit in 16 bits.
        const uint16_t n = index.emplace(tile, uint16_t(index.size())).first->second;
        // Low byte first. For example, tile number 258 is written as 02 01.
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
    }
    return out;
}

} // namespace

std::vector<corpus_file> graphics_corpus()
{
    const picture title = title_screen();
    const picture tileset = level_tileset();
    picture nes_title = title;
    for (uint8_t& c : nes_title.px)
        c &= 3;
    // 128 tiles of 32 bytes, taken from bits 8..15 of the hash with its own seed, drawn with no
    // shapes.
    std::vector<uint8_t> random_tiles(128 * 32);
    for (size_t i = 0; i < random_tiles.size(); ++i)
        random_tiles[i] = uint8_t(noise(uint32_t(i), 0, 99) >> 8);
    return {
        {"title_gba_4bpp", tiles(title, layout::gba4)},
        {"title_snes_4bpp", tiles(title, layout::snes4)},
        {"title_nes_2bpp", tiles(nes_title, layout::nes2)},
        {"title_map", tile_map(title)},
        {"tileset_md_4bpp", tiles(tileset, layout::md4)},
        {"font_1bpp", tiles(font_picture(false), layout::bpp1)},
        {"font_gb_2bpp", tiles(font_picture(true), layout::gb2)},
        {"random_tiles", random_tiles},
    };
}
