/*
 * Converts between one-byte-per-pixel colours and console tile data, turns tile maps into entry
 * bytes, reorders map entries, and prints bytes as hex text. Tiles are 64 colours each, eight rows
 * of eight, left to right. Planar tiles scatter their bytes by a places table that check_places
 * validates, and encode_planar and decode_planar index through it unchecked. Packed and planar
 * decoders are the inverses of their encoders under the same arguments.
 */
#include "encode.h"

#include <cstring>
#include <stdexcept>

namespace {

// Eight pixels as one word, the left pixel in the low byte.
uint64_t load_row(const uint8_t* p)
{
    uint64_t v = 0;
    // Walking from the right pixel down, each shift moves the earlier bytes up, so p[7] ends in
    // bits 56 to 63.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Bit `plane` of each of the eight pixels, the left pixel in bit 7: the
// multiply moves bit 8i to bit 63 - i, and no two products share a bit.
uint8_t gather_plane(uint64_t row, int plane)
{
    // Example, plane 0: if only pixel 0 is odd, bit 0 times the multiplier's top byte 0x80 reaches
    // bit 63 and the result is 0x80; if only pixel 7 is odd, bit 56 times 0x01 gives 0x01.
    return uint8_t((((row >> plane) & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56);
}

const char hex_digits[] = "0123456789abcdef";

// Digits fill `text` from its end, so the value is never cut to `digits`; zeros pad it up to
// `digits`, with at most 16 in all. Example: 0xab with 4 digits gives "00ab"; 0 with 0 digits
// gives "0".
void append_hex(std::string& out, uint64_t value, int digits)
{
    char text[17];
    int n = 0;
    do {
        text[16 - n++] = hex_digits[value & 15];
        value >>= 4;
    } while (value != 0 && n < 16);
    while (n < digits && n < 16)
        text[16 - n++] = '0';
    out.append(text + 17 - n, size_t(n));
}

// With big_endian the first byte is most significant: bytes 12 34 read as 0x1234 big and 0x3412
// little.
uint64_t read_value(const uint8_t* p, int size, bool big_endian)
{
    uint64_t v = 0;
    for (int b = 0; b < size; ++b)
        v |= uint64_t(p[b]) << (8 * (big_endian ? size - 1 - b : b));
    return v;
}

// Only the first "%d" takes the group number; the rest of `start` is copied as it stands.
void append_group_start(std::string& out, const std::string& start, int64_t number)
{
    size_t at = start.find("%d");
    if (at == std::string::npos) {
        out += start;
        return;
    }
    out.append(start, 0, at);
    out += std::to_string(number);
    out.append(start, at + 2, std::string::npos);
}

} // namespace

// Writes the low `size` bytes of `value` and drops the higher ones, so a negative entry comes out
// as its two's complement cut to `size` bytes.
void append_value(std::string& out, uint64_t value, int size, bool big_endian)
{
    for (int b = 0; b < size; ++b)
        out.push_back(char(value >> (8 * (big_endian ? size - 1 - b : b))));
}

// Example, bits 2 with left_high: slots 0 to 3 shift by 6, 4, 2 and 0, so the first pixel takes
// the top bits. Colours are masked to `bits`, and unused slots in the last byte stay zero.
std::string encode_packed(const uint8_t* colours, size_t count, int bits, bool left_high)
{
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        throw std::invalid_argument("bits per pixel must be 1, 2, 4 or 8");
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    std::string out((count + per_byte - 1) / per_byte, '\0');
    for (size_t i = 0; i < count; ++i) {
        const int slot = int(i % per_byte);
        const int shift = left_high ? 8 - bits * (slot + 1) : bits * slot;
        out[i / per_byte] = char(uint8_t(out[i / per_byte]) | (colours[i] & mask) << shift);
    }
    return out;
}

// Returns an empty string when `places` is a permutation of the tile's 8 * planes bytes, and a
// message otherwise. Entry row * planes + plane names the byte that holds that plane of that row.
std::string check_places(int planes, const std::vector<uint32_t>& places)
{
    if (planes < 1 || planes > 8)
        return "planes must be between 1 and 8";
    const size_t bytes = size_t(8) * planes;
    if (places.size() != bytes)
        return "expected " + std::to_string(bytes) + " places (8 rows x " +
               std::to_string(planes) + " planes), got " + std::to_string(places.size());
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

// `places` must pass check_places and `colours` must hold 64 bytes per tile; neither is checked
// here.
std::string encode_planar(const uint8_t* colours, size_t tiles, int planes,
                          const std::vector<uint32_t>& places)
{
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

// Yields length * per_byte colours, so padding slots of the last byte come back as pixels too.
std::string decode_packed(const uint8_t* bytes, size_t length, int bits, bool left_high)
{
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        throw std::invalid_argument("bits per pixel must be 1, 2, 4 or 8");
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    std::string out(length * per_byte, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const int slot = int(i % per_byte);
        const int shift = left_high ? 8 - bits * (slot + 1) : bits * slot;
        out[i] = char((bytes[i / per_byte] >> shift) & mask);
    }
    return out;
}

// The output starts zeroed and each plane ORs in only its own bit, taken from the byte's most
// significant bit for the left pixel; colour bits above `planes` stay zero.
std::string decode_planar(const uint8_t* bytes, size_t tiles, int planes,
                          const std::vector<uint32_t>& places)
{
    const size_t tile_bytes = size_t(8) * planes;
    std::string out(tiles * 64, '\0');
    for (size_t t = 0; t < tiles; ++t) {
        const uint8_t* tile = bytes + t * tile_bytes;
        for (int row = 0; row < 8; ++row)
            for (int plane = 0; plane < planes; ++plane) {
                const uint8_t byte = tile[places[size_t(row) * planes + plane]];
                for (int x = 0; x < 8; ++x)
                    out[t * 64 + size_t(row) * 8 + x] =
                        char(uint8_t(out[t * 64 + size_t(row) * 8 + x]) |
                             ((byte >> (7 - x)) & 1) << plane);
            }
    }
    return out;
}

// "columns" is column-major; "blocks" walks 32x32 screen blocks left to right, then top to bottom,
// row-major inside each. Example: 64 x 32 tiles gives x 0 to 31 of every row first, then x 32 to
// 63.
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
        out = entries;
    } else {
        throw std::invalid_argument("unknown order " + order + " (use rows, blocks, columns)");
    }
    return out;
}

// Each entry is (base + tile, wrapped by tile_modulo when positive) * style.tile, plus hflip for
// flip bit 0, vflip for flip bit 1, line times style.line, and add. Example: tile 5, base 0,
// style.tile 1, hflip 1024, flip 1, no line or add gives 1029.
std::string encode_entries(const tile_map& map, const entry_style& style)
{
    if (style.size != 1 && style.size != 2 && style.size != 4)
        throw std::invalid_argument("entry size must be 1, 2 or 4 bytes");
    std::string out;
    out.reserve(map.size() * size_t(style.size));
    for (size_t k = 0; k < map.size(); ++k) {
        int64_t tile = style.base + int64_t(map.tile[k]);
        if (style.tile_modulo > 0)
            tile %= style.tile_modulo;
        const int64_t value = tile * style.tile + (map.flip[k] & 1) * style.hflip +
                              (map.flip[k] >> 1) * style.vflip + map.line[k] * style.line +
                              style.add;
        append_value(out, uint64_t(value), style.size, style.big_endian);
    }
    return out;
}

std::string hex_text(const uint8_t* data, size_t length, const hex_style& style)
{
    const int size = style.size;
    if (size != 1 && size != 2 && size != 4)
        throw std::invalid_argument("value size must be 1, 2 or 4 bytes");
    if (length % size != 0)
        throw std::invalid_argument("data of " + std::to_string(length) +
                                    " bytes is no whole number of " + std::to_string(size) +
                                    "-byte values");
    const size_t values = length / size;
    // A zero per_line means one value per line; a zero group puts every value in one group; zero
    // digits means two per byte.
    const size_t per_line = style.per_line ? style.per_line : 1;
    const size_t group = style.group ? style.group : values;
    const int digits = style.digits > 0 ? style.digits : 2 * size;
    std::string out;
    // Only an estimate: group starts and ends are not counted, so the string may still grow.
    out.reserve(values * (style.prefix.size() + digits + style.separator.size()) +
                values / per_line * (style.line_start.size() + style.line_end.size()));
    int64_t number = style.first_group;
    // Lines never cross a group: 10 values with group 4 and per_line 3 give groups of 4, 4 and 2
    // in lines of 3 and 1, 3 and 1, then 2. Groups are numbered from first_group.
    for (size_t first = 0; first < values; first += group, ++number) {
        const size_t stop = std::min(values, first + group);
        append_group_start(out, style.group_start, number);
        for (size_t line = first; line < stop; line += per_line) {
            out += style.line_start;
            const size_t line_stop = std::min(stop, line + per_line);
            for (size_t v = line; v < line_stop; ++v) {
                if (v != line)
                    out += style.separator;
                out += style.prefix;
                append_hex(out, read_value(data + v * size, size, style.big_endian), digits);
            }
            out += style.line_end;
        }
        out += style.group_end;
    }
    return out;
}
