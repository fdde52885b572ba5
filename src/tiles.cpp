#include "tiles.h"

#include "mirror.h"
#include "script.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

uint32_t calc_crc32(const uint8_t* data, size_t length)
{
    return static_cast<uint32_t>(crc32_z(crc32(0, Z_NULL, 0), data, length));
}

// Scratch blocks for the mirrored copies, reused for every tile.
struct mirror_scratch {
    std::vector<uint8_t> copy[3]; // mirrored by types 1, 2 and 3
};

void calc_checksums(tile_entry& entry, const uint8_t* pixels, size_t s, mirror_scratch& scratch)
{
    const size_t n = s * s;
    entry.checksum[0] = calc_crc32(pixels, n);
    for (int type = 1; type <= 3; ++type) {
        mirror(pixels, scratch.copy[type - 1].data(), s, type);
        entry.checksum[type] = calc_crc32(scratch.copy[type - 1].data(), n);
    }
}

// Unique tiles by their checksum [0], each chain in ascending tile index. Open
// addressing over one flat array keeps a lookup to a cache miss or two, also
// with hundreds of thousands of tiles.
class checksum_index {
  public:
    static constexpr uint32_t no_tile = std::numeric_limits<uint32_t>::max();

    checksum_index() { grow(); }

    void add(uint32_t checksum, uint32_t tile)
    {
        // Grown by doubling, so that its size follows the unique tiles, not
        // the cells; at most half full, so probes end quickly.
        if ((used_ + 1) * 2 > slots_.size())
            grow();
        next_.push_back(no_tile);
        slot& s = find(checksum);
        if (s.first == no_tile) {
            s = slot{checksum, tile, tile};
            ++used_;
        } else {
            next_[s.last] = tile;
            s.last = tile;
        }
    }

    uint32_t first(uint32_t checksum) { return find(checksum).first; }
    void prefetch(uint32_t checksum) const { __builtin_prefetch(&slots_[home(checksum)]); }
    uint32_t next(uint32_t tile) const { return next_[tile]; }

  private:
    struct slot {
        uint32_t checksum, first, last;
    };

    // Fibonacci hashing: the high bits of the product mix all the checksum's bits.
    size_t home(uint32_t checksum) const { return (checksum * 0x9E3779B1u) >> (32 - bits_); }

    // The slot holding `checksum`, or the empty slot where it belongs.
    slot& find(uint32_t checksum)
    {
        const size_t mask = slots_.size() - 1;
        size_t at = home(checksum);
        while (slots_[at].first != no_tile && slots_[at].checksum != checksum)
            at = (at + 1) & mask;
        return slots_[at];
    }

    void grow()
    {
        std::vector<slot> old = std::move(slots_);
        bits_ = old.empty() ? 10 : bits_ + 1;
        slots_.assign(size_t(1) << bits_, slot{0, no_tile, no_tile});
        for (const slot& s : old)
            if (s.first != no_tile)
                find(s.checksum) = s;
    }

    std::vector<slot> slots_;
    std::vector<uint32_t> next_; // by tile index
    size_t used_ = 0;
    int bits_ = 0;
};

} // namespace

int cmp_tile(const tile_entry& stored, const uint8_t* stored_pixels, const tile_entry& candidate,
             const uint8_t* candidate_pixels, size_t s)
{
    for (int m = 0; m < 4; ++m)
        if (stored.checksum[0] == candidate.checksum[m] &&
            equals_mirrored(stored_pixels, candidate_pixels, s, m))
            return m;
    return -1;
}

uint32_t build_tiles(image& picture, int64_t s, bool merge)
{
    const uint64_t side = static_cast<uint64_t>(s);
    const uint64_t columns = picture.width / side, rows = picture.height / side;
    const uint64_t cells = columns * rows;
    // The map must fit in one script table; this also bounds the memory of
    // the tile list for a tiny tile side on a large picture.
    if (cells > uint64_t(max_table_items))
        throw std::length_error("too many tiles: " + std::to_string(cells) +
                                " cells, a map holds at most " + std::to_string(max_table_items));

    std::vector<tile_entry> tiles;
    std::vector<uint8_t> tile_pixels;
    uint32_t num_tiles = 0;
    if (cells > 0) {
        // A whole tile fits inside the picture, so these sizes fit in memory sizes.
        const size_t n = side * side;
        auto cut = [&](uint64_t k, uint8_t* out) {
            const uint64_t ty = k / columns, tx = k % columns;
            for (uint64_t r = 0; r < side; ++r)
                std::memcpy(out + r * side, picture.row(ty * side + r) + tx * side, side);
        };
        tiles.resize(cells);
        if (!merge)
            tile_pixels.reserve(cells * n);
        mirror_scratch scratch{
            {std::vector<uint8_t>(n), std::vector<uint8_t>(n), std::vector<uint8_t>(n)}};
        std::vector<uint8_t> cell(n);

        // Every cell's four checksums, computed once.
        for (uint64_t k = 0; k < cells; ++k) {
            cut(k, cell.data());
            calc_checksums(tiles[k], cell.data(), side, scratch);
            tiles[k].index = static_cast<uint32_t>(k);
            if (!merge)
                tile_pixels.insert(tile_pixels.end(), cell.begin(), cell.end());
        }
        if (!merge)
            num_tiles = static_cast<uint32_t>(cells);

        checksum_index index;
        std::vector<uint32_t> unique_entry; // list position of each unique tile
        constexpr uint64_t lookahead = 8;
        for (uint64_t k = 0; merge && k < cells; ++k) {
            // The index is far larger than the caches for a big picture: ask for
            // the slots of a later cell now, so the memory accesses overlap.
            if (k + lookahead < cells)
                for (uint32_t checksum : tiles[k + lookahead].checksum)
                    index.prefetch(checksum);

            tile_entry& entry = tiles[k];
            cut(k, cell.data());
            // The lowest matching tile index wins, then the lowest mirror type
            // for it: exactly what a walk over the unique tiles in order would
            // find. A chain lists every unique tile whose checksum [0] equals
            // this candidate checksum.
            uint32_t match = checksum_index::no_tile;
            int match_type = -1;
            for (int m = 0; m < 4; ++m) {
                for (uint32_t u = index.first(entry.checksum[m]);
                     u != checksum_index::no_tile && u < match; u = index.next(u)) {
                    int type = cmp_tile(tiles[unique_entry[u]], tile_pixels.data() + u * n, entry,
                                        cell.data(), side);
                    if (type >= 0) {
                        match = u;
                        match_type = type;
                        break;
                    }
                }
            }
            if (match != checksum_index::no_tile) {
                entry = tile_entry{{0, 0, 0, 0}, match_type, match};
                continue;
            }
            entry.mirror_type = 0;
            entry.index = num_tiles;
            index.add(entry.checksum[0], num_tiles);
            unique_entry.push_back(static_cast<uint32_t>(k));
            tile_pixels.insert(tile_pixels.end(), cell.begin(), cell.end());
            ++num_tiles;
        }
    }

    picture.tile_size = s;
    picture.num_tiles = num_tiles;
    picture.tiles = std::move(tiles);
    picture.tile_pixels = std::move(tile_pixels);
    return num_tiles;
}

int make_tiles(lua_State* L)
{
    lua_Integer s = luaL_checkinteger(L, 1);
    bool merge = lua_toboolean(L, 2);
    luaL_argcheck(L, s >= 1, 1, "tile size must be at least 1");
    image* picture = check_image(L);
    uint32_t count = 0;
    run_guarded(L, [&] { count = build_tiles(*picture, s, merge); });
    lua_pushnumber(L, count);
    return 1;
}

int get_tile(lua_State* L)
{
    lua_Integer n = luaL_checkinteger(L, 1);
    image* picture = check_image(L);
    check_tiles(L, *picture);
    if (picture->num_tiles == 0)
        luaL_argerror(L, 1, "no tile to get: make_tiles found no whole tile");
    if (n < 1 || n > lua_Integer(picture->num_tiles))
        luaL_argerror(L, 1,
                      lua_pushfstring(L, "tile number must be between 1 and %f",
                                      lua_Number(picture->num_tiles)));
    const size_t side = static_cast<size_t>(picture->tile_size);
    const size_t count = side * side;
    if (count > size_t(max_table_items))
        luaL_error(L, "tile of %f x %f pixels is too large for a table", lua_Number(side),
                   lua_Number(side));
    const uint8_t* pixels = picture->tile_pixels.data() + size_t(n - 1) * count;
    lua_createtable(L, static_cast<int>(count), 0);
    for (size_t j = 0; j < count; ++j) {
        lua_pushinteger(L, pixels[j]);
        lua_rawseti(L, -2, static_cast<int>(j + 1));
    }
    return 1;
}

int get_width(lua_State* L)
{
    lua_pushnumber(L, check_image(L)->width);
    return 1;
}

int get_height(lua_State* L)
{
    lua_pushnumber(L, check_image(L)->height);
    return 1;
}
