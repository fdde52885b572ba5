#pragma once
// Unique tiles and the maps that point into them. A tile set outlives the
// pictures it was made from: it can be extended by further pictures, or by
// rectangles of one, and every addition yields a map of that area.

#include "png/picture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The hardware's rules for what counts as one tile.
struct tile_rules {
    bool merge = true;        // false: every cell becomes a tile of its own
    bool flips = true;        // the map can mirror a tile, so mirrored repeats merge
    int colour_bits = 8;      // low index bits that are the colour (1 to 8)
    int lines = 1;            // palette lines a map entry selects: (index >> colour_bits) % lines
    bool transparent_zero = false; // colour 0 looks alike on every line, so it does not choose one
};

// Unique tiles by a key that is the same for all four mirror images of a
// tile, each chain in ascending tile number. Open addressing over one flat
// array keeps a lookup to a cache miss or two, also with millions of tiles.
struct tile_index {
    struct slot {
        uint64_t key;
        uint32_t first, last;
    };
    std::vector<slot> slots;
    std::vector<uint32_t> next; // by tile number
    size_t used = 0;
    int bits = 0;
};

struct tile_set {
    uint32_t side = 8;
    tile_rules rules;
    uint32_t count = 0;
    std::vector<uint8_t> pixels; // the colours of each tile, side x side, row by row
    std::vector<uint64_t> keys;  // each tile's mirror-invariant key
    tile_index index;
};

// One entry per whole tile of the area, rows from the top, left to right.
struct tile_map {
    uint32_t columns = 0, rows = 0;
    std::vector<uint32_t> tile; // tile number in the set, from 0
    std::vector<uint8_t> flip;  // bit 0 left-right, bit 1 top-bottom
    std::vector<uint8_t> line;  // palette line the cell's colours take
    // The first line that disagrees with `line` among the pixels that choose
    // one, or no_line: such a cell cannot be shown as drawn.
    std::vector<uint16_t> other_line;
    std::vector<uint8_t> max_index; // the cell's largest palette index
    size_t size() const { return tile.size(); }
};

constexpr uint16_t no_line = 0xffff;

// The most cells one map holds: the engine's longest table.
constexpr uint64_t max_map_cells = uint64_t(1) << 26;

// An empty set for tiles of `side` pixels. Throws std::invalid_argument for a
// side below 1 or rules out of range.
tile_set make_tile_set(uint32_t side, const tile_rules& rules);

// Cuts `area` of `pic` into tiles (pixels right of the last whole column and
// below the last whole row belong to none), adds those the set lacks and
// returns the area's map. The set is unchanged when this throws
// (std::length_error for more than max_map_cells cells, std::bad_alloc).
tile_map add_tiles(tile_set& set, const picture& pic, const rect& area);

// Pointer to the colours of tile `n` (from 0).
inline const uint8_t* tile_pixels(const tile_set& set, uint32_t n)
{
    return set.pixels.data() + size_t(n) * set.side * set.side;
}

// CRC-32 of tile `n` unmirrored, mirrored left-right, top-bottom and both.
void tile_checksums(const tile_set& set, uint32_t n, uint32_t out[4]);
