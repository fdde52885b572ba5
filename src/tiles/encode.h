#pragma once
// Turning tiles, maps and numbers into the bytes and texts that converters
// write. Plain data in, plain strings out.

#include "tiles/hex_text.h"
#include "tiles/tile_set.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Tiles of two (4 bits), four (2 bits) or eight (1 bit) pixels a byte, each
// colour cut to its field; `left_high` puts the left pixel in the high bits.
std::string encode_packed(const uint8_t* colours, size_t count, int bits, bool left_high);

// Planar 8x8 tiles: for each pixel row and bit plane one byte whose bit 7 is
// the left pixel, stored at places[row * planes + plane] within the tile's
// 8 x planes bytes. `places` must hold each offset once (check_places).
std::string encode_planar(const uint8_t* colours, size_t tiles, int planes,
                          const std::vector<uint32_t>& places);

// Empty when `places` suits encode_planar, else what is wrong with it.
std::string check_places(int planes, const std::vector<uint32_t>& places);

// The colours of packed tiles, as encode_packed wrote them.
std::string decode_packed(const uint8_t* bytes, size_t length, int bits, bool left_high);

// The same into `out`, which holds length * 8 / bits bytes.
void decode_packed_into(const uint8_t* bytes, size_t length, int bits, bool left_high, char* out);

// The colours of planar 8x8 tiles, as encode_planar wrote them.
std::string decode_planar(const uint8_t* bytes, size_t tiles, int planes,
                          const std::vector<uint32_t>& places);

// The same into `out`, which holds tiles * 64 bytes.
void decode_planar_into(const uint8_t* bytes, size_t tiles, int planes,
                        const std::vector<uint32_t>& places, char* out);

// Map entries (or any values) reordered from rows of `columns` to the order
// the hardware reads: "blocks" of 32x32 entries, left to right then top to
// bottom, each row by row (columns and rows must be multiples of 32), or
// "columns", column after column. `size` bytes per entry.
std::string reorder_entries(const std::string& entries, int size, uint32_t columns, uint32_t rows,
                            const std::string& order);

// A map entry as a sum of fields: ((base + tile) mod tile_modulo) x tile
// + h x hflip + v x vflip + line x line_factor + add, kept to `size` bytes.
struct entry_style {
    int size = 2;
    bool big_endian = false;
    int64_t tile = 1;
    int64_t base = 0;
    int64_t tile_modulo = 0; // 0: no wrap
    int64_t hflip = 0, vflip = 0, line = 0, add = 0;
};

std::string encode_entries(const tile_map& map, const entry_style& style);

// Each value's low `size` bytes.
void append_value(std::string& out, uint64_t value, int size, bool big_endian);
