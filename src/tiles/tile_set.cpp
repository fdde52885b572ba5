#include "tiles/tile_set.h"

#include "tiles/mirror.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t no_tile = std::numeric_limits<uint32_t>::max();

uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Hash of a sequence of row values, in the order given by `step` from `first`.
uint64_t hash_rows(const uint64_t* rows, size_t count, ptrdiff_t first, ptrdiff_t step)
{
    uint64_t h = 0x243f6a8885a308d3ULL;
    for (size_t i = 0; i < count; ++i) {
        h = (h ^ rows[first + ptrdiff_t(i) * step]) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    return mix(h);
}

uint64_t hash_bytes(const uint8_t* p, size_t n, ptrdiff_t step)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[ptrdiff_t(i) * step]) * 0x100000001b3ULL;
    return mix(h);
}

// Scratch for the keys: each row's value read forwards and backwards.
struct row_values {
    std::vector<uint64_t> forward, backward;
};

// The same for a tile and its three mirror images (the least of their four
// hashes); without flips, the plain hash.
uint64_t tile_key(const uint8_t* colours, size_t s, bool flips, row_values& rows)
{
    for (size_t r = 0; r < s; ++r) {
        const uint8_t* row = colours + r * s;
        if (s == 8) {
            // A row of eight pixels is one word; reversing its bytes mirrors it.
            uint64_t v;
            std::memcpy(&v, row, 8);
            rows.forward[r] = v;
            rows.backward[r] = __builtin_bswap64(v);
        } else {
            rows.forward[r] = hash_bytes(row, s, 1);
            rows.backward[r] = hash_bytes(row + s - 1, s, -1);
        }
    }
    const ptrdiff_t last = ptrdiff_t(s) - 1;
    uint64_t key = hash_rows(rows.forward.data(), s, 0, 1);
    if (flips) {
        key = std::min(key, hash_rows(rows.backward.data(), s, 0, 1));
        key = std::min(key, hash_rows(rows.forward.data(), s, last, -1));
        key = std::min(key, hash_rows(rows.backward.data(), s, last, -1));
    }
    return key;
}

// Fibonacci hashing: the high bits of the product mix all the key's bits.
size_t home(const tile_index& index, uint64_t key)
{
    return size_t((key * 0x9e3779b97f4a7c15ULL) >> (64 - index.bits));
}

// The slot holding `key`, or the empty slot where it belongs.
tile_index::slot& find_slot(tile_index& index, uint64_t key)
{
    const size_t mask = index.slots.size() - 1;
    size_t at = home(index, key);
    while (index.slots[at].first != no_tile && index.slots[at].key != key)
        at = (at + 1) & mask;
    return index.slots[at];
}

void grow(tile_index& index)
{
    std::vector<tile_index::slot> old = std::move(index.slots);
    index.bits = old.empty() ? 10 : index.bits + 1;
    index.slots.assign(size_t(1) << index.bits, tile_index::slot{0, no_tile, no_tile});
    for (const tile_index::slot& s : old)
        if (s.first != no_tile)
            find_slot(index, s.key) = s;
}

void index_add(tile_index& index, uint64_t key, uint32_t tile)
{
    // Grown by doubling, so that its size follows the unique tiles, not the
    // cells; at most half full, so probes end quickly.
    if ((index.used + 1) * 2 > index.slots.size())
        grow(index);
    index.next.push_back(no_tile);
    tile_index::slot& s = find_slot(index, key);
    if (s.first == no_tile) {
        s = tile_index::slot{key, tile, tile};
        ++index.used;
    } else {
        index.next[s.last] = tile;
        s.last = tile;
    }
}

void rebuild_index(tile_set& set)
{
    set.index = tile_index{};
    grow(set.index);
    for (uint32_t t = 0; t < set.count; ++t)
        index_add(set.index, set.keys[t], t);
}

// Per palette index: the line it selects and whether it takes part in
// choosing the cell's line.
struct index_table {
    uint8_t colour[256];
    uint8_t line[256];
    bool chooses[256];
};

index_table make_index_table(const tile_rules& rules)
{
    index_table t;
    const unsigned mask = (1u << rules.colour_bits) - 1;
    for (unsigned i = 0; i < 256; ++i) {
        t.colour[i] = uint8_t(i & mask);
        t.line[i] = uint8_t((i >> rules.colour_bits) % unsigned(rules.lines));
        t.chooses[i] = !rules.transparent_zero || (i & mask) != 0;
    }
    return t;
}

struct cell_lines {
    uint8_t line;
    uint16_t other;
};

// The line of the first pixel that chooses one, in the order of the tile as
// stored (the cell mirrored by `m`), and the first line that disagrees. A
// cell of colour 0 alone keeps the line of its first pixel.
cell_lines lines_of(const uint8_t* const* rows, size_t s, int m, const index_table& t)
{
    const bool h = m & 1, v = m & 2;
    int line = -1;
    uint16_t other = no_line;
    for (size_t r = 0; r < s; ++r) {
        const uint8_t* row = rows[v ? s - 1 - r : r];
        for (size_t c = 0; c < s; ++c) {
            uint8_t index = row[h ? s - 1 - c : c];
            if (!t.chooses[index])
                continue;
            if (line < 0)
                line = t.line[index];
            else if (t.line[index] != line && other == no_line)
                other = t.line[index];
        }
    }
    if (line < 0)
        line = t.line[rows[v ? s - 1 : 0][h ? s - 1 : 0]];
    return cell_lines{uint8_t(line), other};
}

} // namespace

tile_set make_tile_set(uint32_t side, const tile_rules& rules)
{
    if (side < 1)
        throw std::invalid_argument("tile size must be at least 1");
    if (rules.colour_bits < 1 || rules.colour_bits > 8)
        throw std::invalid_argument("colour bits must be between 1 and 8");
    if (rules.lines < 1 || rules.lines > 256)
        throw std::invalid_argument("palette lines must be between 1 and 256");
    tile_set set;
    set.side = side;
    set.rules = rules;
    grow(set.index);
    return set;
}

tile_map add_tiles(tile_set& set, const picture& pic, const rect& area)
{
    if (uint64_t(area.x) + area.width > pic.width || uint64_t(area.y) + area.height > pic.height)
        throw std::invalid_argument("area lies outside the picture");
    const size_t s = set.side;
    const uint64_t columns = area.width / s, rows = area.height / s;
    const uint64_t cells = columns * rows;
    // A map must fit in one script table; this also bounds the memory of the
    // map for a tiny tile side on a large picture.
    if (cells > max_map_cells)
        throw std::length_error("too many tiles: " + std::to_string(cells) +
                                " cells, a map holds at most " + std::to_string(max_map_cells));
    if (cells > uint64_t(no_tile) - 1 - set.count)
        throw std::length_error("too many tiles for one tile set");

    tile_map map;
    map.columns = uint32_t(columns);
    map.rows = uint32_t(rows);
    if (cells == 0)
        return map;
    map.tile.resize(cells);
    map.flip.assign(cells, 0);
    map.line.resize(cells);
    map.other_line.resize(cells);
    map.max_index.resize(cells);

    const tile_rules& rules = set.rules;
    const index_table table = make_index_table(rules);
    // A whole tile fits inside the picture, so these sizes fit in memory sizes.
    const size_t n = s * s;
    std::vector<const uint8_t*> cell_rows(s);
    std::vector<uint8_t> colours(n);
    auto locate = [&](uint64_t k) {
        const uint64_t ty = k / columns, tx = k % columns;
        for (size_t r = 0; r < s; ++r)
            cell_rows[r] = pic.row(uint32_t(area.y + ty * s + r)) + area.x + tx * s;
    };
    auto cut = [&] {
        for (size_t r = 0; r < s; ++r)
            for (size_t c = 0; c < s; ++c)
                colours[r * s + c] = table.colour[cell_rows[r][c]];
    };

    const uint32_t first_new = set.count;
    const size_t old_pixels = set.pixels.size(), old_keys = set.keys.size();
    try {
        row_values scratch{std::vector<uint64_t>(s), std::vector<uint64_t>(s)};
        std::vector<uint64_t> keys;
        if (rules.merge)
            keys.resize(cells);
        else
            set.pixels.reserve(set.pixels.size() + cells * n);

        // Every cell's lines and key, computed once.
        for (uint64_t k = 0; k < cells; ++k) {
            locate(k);
            cut();
            cell_lines lines = lines_of(cell_rows.data(), s, 0, table);
            map.line[k] = lines.line;
            map.other_line[k] = lines.other;
            uint8_t max = 0;
            for (size_t r = 0; r < s; ++r)
                max = std::max(max, *std::max_element(cell_rows[r], cell_rows[r] + s));
            map.max_index[k] = max;
            if (rules.merge) {
                keys[k] = tile_key(colours.data(), s, rules.flips, scratch);
            } else {
                set.pixels.insert(set.pixels.end(), colours.begin(), colours.end());
                map.tile[k] = set.count++;
            }
        }

        constexpr uint64_t lookahead = 8;
        for (uint64_t k = 0; rules.merge && k < cells; ++k) {
            // The index is far larger than the caches for a big picture: ask for
            // the slot of a later cell now, so the memory accesses overlap.
            if (k + lookahead < cells)
                __builtin_prefetch(&set.index.slots[home(set.index, keys[k + lookahead])]);
            locate(k);
            cut();
            // The lowest tile number wins, then the lowest mirror type for it.
            // Every mirror image of a tile has its key, so the chain holds every
            // candidate.
            uint32_t match = no_tile;
            int match_type = -1;
            const int types = rules.flips ? 4 : 1;
            for (uint32_t u = find_slot(set.index, keys[k]).first; u != no_tile && match == no_tile;
                 u = set.index.next[u]) {
                for (int m = 0; m < types; ++m) {
                    if (equals_mirrored(tile_pixels(set, u), colours.data(), s, m)) {
                        match = u;
                        match_type = m;
                        break;
                    }
                }
            }
            if (match == no_tile) {
                match = set.count;
                match_type = 0;
                set.pixels.insert(set.pixels.end(), colours.begin(), colours.end());
                set.keys.push_back(keys[k]);
                index_add(set.index, keys[k], set.count++);
            }
            map.tile[k] = match;
            map.flip[k] = uint8_t(match_type);
            // A cell whose pixels disagree takes the line that comes first in
            // the tile as stored, so all its repeats agree.
            if (match_type != 0 && map.other_line[k] != no_line) {
                cell_lines lines = lines_of(cell_rows.data(), s, match_type, table);
                map.line[k] = lines.line;
                map.other_line[k] = lines.other;
            }
        }
    } catch (...) {
        set.count = first_new;
        set.pixels.resize(old_pixels);
        set.keys.resize(old_keys);
        if (rules.merge)
            rebuild_index(set);
        throw;
    }
    return map;
}

void tile_checksums(const tile_set& set, uint32_t n, uint32_t out[4])
{
    const size_t s = set.side;
    std::vector<uint8_t> copy(s * s);
    for (int type = 0; type < 4; ++type) {
        mirror(tile_pixels(set, n), copy.data(), s, type);
        out[type] = uint32_t(crc32_z(crc32(0, Z_NULL, 0), copy.data(), copy.size()));
    }
}
