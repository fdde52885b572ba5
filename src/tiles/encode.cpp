/*
 * Converts between one-byte-per-pixel colours and the tile bytes that converters write, and turns
 * tile maps into entry bytes. Packed tiles go through the pack and unpack templates, which a
 * switch on the bit depth selects. Planar 8x8 tiles go row by row: encoding uses load_row and
 * gather_plane, and decoding uses the spread table and store_row. `places` says where each row and
 * plane byte sits inside a tile. The planar functions index by `places` without checking it, so
 * check_places must pass first. reorder_entries and encode_entries prepare map data, and
 * append_value writes each value in the chosen byte order.
 */
#include "tiles/encode.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Eight pixels as one word, the left pixel in the low byte.
uint64_t load_row(const uint8_t* p)
{
    uint64_t v = 0;
    // Counting down while shifting left leaves p[0] in the low byte, so pixels {1, 2, ...} give a
    // word ending in 0x0201.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Bit `plane` of each of the eight pixels, the left pixel in bit 7: the
// multiply moves bit 8i to bit 63 - i, and no two products share a bit.
uint8_t gather_plane(uint64_t row, int plane)
{
    // For example, plane 1 with only the left pixel set to 2 gives 1 after the shift and mask, and
    // 0x80 after the multiply and shift.
    return uint8_t((((row >> plane) & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56);
}

// Eight pixels from one word, the left pixel from the low byte.
void store_row(uint64_t v, char* p)
{
    for (int i = 0; i < 8; ++i)
        p[i] = char(v >> (8 * i));
}

// The inverse of gather_plane: bit 7 - i of `byte` as bit 8i, for each i.
struct spread_table {
    // Each word has only bit 0 of each byte set, so shifting it left by a plane below 8 never
    // carries into the next pixel. Byte 0x80 gives 1, the left pixel's low bit.
    uint64_t words[256];
    spread_table()
    {
        for (unsigned byte = 0; byte < 256; ++byte) {
            words[byte] = 0;
            for (int i = 0; i < 8; ++i)
                words[byte] |= uint64_t((byte >> (7 - i)) & 1) << (8 * i);
        }
    }
};

// `length` bytes of `bits`-bit pixels into one byte per pixel; a template so
// that the loop over one byte's pixels unrolls.
template <int bits> void unpack(const uint8_t* bytes, size_t length, bool left_high, char* out)
{
    // The output advances per_byte pixels for each input byte, so `out` needs length * per_byte
    // bytes.
    constexpr int per_byte = 8 / bits;
    constexpr unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < length; ++i, out += per_byte)
        for (int slot = 0; slot < per_byte; ++slot) {
            // At 2 bits with left_high, slots 0 to 3 read shifts 6, 4, 2, 0. Without it they read
            // 0, 2, 4, 6.
            const int shift = left_high ? 8 - bits * (slot + 1) : bits * slot;
            out[slot] = char((bytes[i] >> shift) & mask);
        }
}

// Bits fixed at compile time, so that each byte's loop unrolls.
template <int bits> std::string pack(const uint8_t* colours, size_t count, bool left_high)
{
    constexpr size_t per_byte = 8 / bits;
    constexpr unsigned mask = (1u << bits) - 1;
    // Rounds up, so 5 pixels at 4 bits take 3 bytes.
    std::string out(count / per_byte + (count % per_byte != 0), '\0');
    for (size_t j = 0; j < out.size(); ++j) {
        const uint8_t* c = colours + j * per_byte;
        // n falls below per_byte only in a short last byte. Its missing slots are written as 0.
        const size_t n = std::min(per_byte, count - j * per_byte);
        unsigned byte = 0;
        for (size_t slot = 0; slot < per_byte; ++slot) {
            // Colours are cut to their field, so 0x13 at 4 bits is stored as 3.
            const unsigned colour = slot < n ? c[slot] & mask : 0;
            byte |= colour << (left_high ? 8 - bits * (slot + 1) : bits * slot);
        }
        out[j] = char(byte);
    }
    return out;
}

} // namespace

// Only the low `size` bytes are written. 0x1234 at size 2 becomes 12 34 big-endian and 34 12
// otherwise.
void append_value(std::string& out, uint64_t value, int size, bool big_endian)
{
    for (int b = 0; b < size; ++b)
        out.push_back(char(value >> (8 * (big_endian ? size - 1 - b : b))));
}

std::string encode_packed(const uint8_t* colours, size_t count, int bits, bool left_high)
{
    // Any other depth falls through to the throw.
    switch (bits) {
    case 1: return pack<1>(colours, count, left_high);
    case 2: return pack<2>(colours, count, left_high);
    case 4: return pack<4>(colours, count, left_high);
    case 8: return pack<8>(colours, count, left_high);
    }
    throw std::invalid_argument("bits per pixel must be 1, 2, 4 or 8");
}

// Returns a message rather than throwing. Each place must be below 8 x planes and appear once, so
// a valid list is a permutation of the tile's byte offsets. Two planes need 16 places.
std::string check_places(int planes, const std::vector<uint32_t>& places)
{
    if (planes < 1 || planes > 8)
        return "planes must be between 1 and 8";
    const size_t bytes = size_t(8) * planes;
    if (places.size() != bytes)
        return "expected " + std::to_string(bytes) + " places (8 rows x " + std::to_string(planes) +
               " planes), got " + std::to_string(places.size());
    std::vector<bool> seen(bytes);
    for (uint32_t p : places) {
        if (p >= bytes)
            return "place " + std::to_string(p) + " lies outside the tile's " +
                   std::to_string(bytes) + " bytes";
        if (seen[p])
            return "place " + std::to_string(p) + " is given twice";
        seen[p] = true;
    }
    return {};
}

std::string encode_planar(const uint8_t* colours, size_t tiles, int planes,
                          const std::vector<uint32_t>& places)
{
    // `colours` holds 64 bytes per tile, row by row. Colour bits at and above `planes` are
    // dropped.
    const size_t tile_bytes = size_t(8) * planes;
    std::string out(tiles * tile_bytes, '\0');
    for (size_t t = 0; t < tiles; ++t) {
        char* tile = out.data() + t * tile_bytes;
        for (int row = 0; row < 8; ++row) {
            const uint64_t pixels = load_row(colours + t * 64 + row * 8);
            for (int plane = 0; plane < planes; ++plane)
                tile[places[size_t(row) * planes + plane]] = char(gather_plane(pixels, plane));
        }
    }
    return out;
}

std::string decode_packed(const uint8_t* bytes, size_t length, int bits, bool left_high)
{
    // Checked before sizing, since 8 / bits with another depth would give a wrong length. For
    // example, 32 bytes at 4 bits give 64 pixels.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        throw std::invalid_argument("bits per pixel must be 1, 2, 4 or 8");
    std::string out(length * size_t(8 / bits), '\0');
    decode_packed_into(bytes, length, bits, left_high, out.data());
    return out;
}

void decode_packed_into(const uint8_t* bytes, size_t length, int bits, bool left_high, char* out)
{
    switch (bits) {
    case 1: unpack<1>(bytes, length, left_high, out); break;
    case 2: unpack<2>(bytes, length, left_high, out); break;
    case 4: unpack<4>(bytes, length, left_high, out); break;
    case 8: unpack<8>(bytes, length, left_high, out); break;
    default: throw std::invalid_argument("bits per pixel must be 1, 2, 4 or 8");
    }
}

std::string decode_planar(const uint8_t* bytes, size_t tiles, int planes,
                          const std::vector<uint32_t>& places)
{
    std::string out(tiles * 64, '\0');
    decode_planar_into(bytes, tiles, planes, places, out.data());
    return out;
}

void decode_planar_into(const uint8_t* bytes, size_t tiles, int planes,
                        const std::vector<uint32_t>& places, char* out)
{
    // Built on the first call and reused after that.
    static const spread_table spread;
    const size_t tile_bytes = size_t(8) * planes;
    for (size_t t = 0; t < tiles; ++t) {
        const uint8_t* tile = bytes + t * tile_bytes;
        for (int row = 0; row < 8; ++row) {
            // Each plane's byte spread to one bit per pixel, all eight pixels at once.
            uint64_t pixels = 0;
            for (int plane = 0; plane < planes; ++plane)
                pixels |= spread.words[tile[places[size_t(row) * planes + plane]]] << plane;
            store_row(pixels, out + t * 64 + size_t(row) * 8);
        }
    }
}

// `entries` must hold exactly columns x rows entries. With 64 x 32 and "blocks", the left 32x32
// block comes out whole, then the right one.
std::string reorder_entries(const std::string& entries, int size, uint32_t columns, uint32_t rows,
                            const std::string& order)
{
    const size_t count = size_t(columns) * rows;
    if (size < 1 || entries.size() != count * size_t(size))
        throw std::invalid_argument("expected " + std::to_string(count) + " entries of " +
                                    std::to_string(size) + " bytes");
    std::string out;
    out.reserve(entries.size());
    auto take = [&](uint32_t x, uint32_t y) {
        out.append(entries, (size_t(y) * columns + x) * size_t(size), size_t(size));
    };
    if (order == "columns") {
        for (uint32_t x = 0; x < columns; ++x)
            for (uint32_t y = 0; y < rows; ++y)
                take(x, y);
    } else if (order == "blocks") {
        if (columns % 32 != 0 || rows % 32 != 0)
            throw std::invalid_argument("a map of " + std::to_string(columns) + " x " +
                                        std::to_string(rows) +
                                        " tiles does not divide into 32x32 screen blocks");
        for (uint32_t by = 0; by < rows; by += 32)
            for (uint32_t bx = 0; bx < columns; bx += 32)
                for (uint32_t y = by; y < by + 32; ++y)
                    for (uint32_t x = bx; x < bx + 32; ++x)
                        take(x, y);
    } else if (order == "rows") {
        // Row order is the input order, so it is copied unchanged.
        out = entries;
    } else {
        throw std::invalid_argument("unknown order " + order + " (use rows, blocks, columns)");
    }
    return out;
}

// Only sizes 1, 2 and 4 are accepted.
std::string encode_entries(const tile_map& map, const entry_style& style)
{
    if (style.size != 1 && style.size != 2 && style.size != 4)
        throw std::invalid_argument("entry size must be 1, 2 or 4 bytes");
    std::string out;
    out.reserve(map.size() * size_t(style.size));
    for (size_t k = 0; k < map.size(); ++k) {
        // The base is added before the wrap. A tile_modulo of 0 or less leaves the number
        // unwrapped.
        int64_t tile = style.base + int64_t(map.tile[k]);
        if (style.tile_modulo > 0)
            tile %= style.tile_modulo;
        const int64_t value = tile * style.tile + (map.flip[k] & 1) * style.hflip +
                              (map.flip[k] >> 1) * style.vflip + map.line[k] * style.line +
                              style.add;
        // The value goes through uint64_t and is cut to `size` bytes, so a negative sum keeps its
        // two's-complement low bytes.
        append_value(out, uint64_t(value), style.size, style.big_endian);
    }
    return out;
}
