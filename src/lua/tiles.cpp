// tilvert.tileset and the methods of tile set and map handles.

#include "lua/auxiliary.h"
#include "lua/library.h"
#include "tiles/encode.h"
#include "tiles/tile_set.h"

#include <string>

namespace {

// Turns a script's tile number, counted from 1, into an index from 0. With 10 tiles, 1 to 10 are
// accepted and 10 gives 9. With no tiles, every number fails.
uint32_t check_tile_number(lua_State* L, int arg, const tile_set& set)
{
    lua_Integer n = luaL_checkinteger(L, arg);
    if (n < 1 || n > lua_Integer(set.count))
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "tile number must be between 1 and %f", lua_Number(set.count)));
    return uint32_t(n - 1);
}

// Bit 0 of a flip byte is the left-right flag and bit 1 the top-bottom flag. The result is a table
// of 0s and 1s, one per cell, from index 1.
template <int bit> int map_flips(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    // The length is checked before the table is created, since lua_createtable and lua_rawseti
    // take an int.
    check_table_length(L, map.size());
    lua_createtable(L, int(map.size()), 0);
    for (size_t k = 0; k < map.size(); ++k) {
        lua_pushinteger(L, (map.flip[k] >> bit) & 1);
        lua_rawseti(L, -2, int(k + 1));
    }
    return 1;
}

} // namespace

int new_tileset(lua_State* L)
{
    tile_rules rules;
    lua_Integer side = 8;
    if (!lua_isnoneornil(L, 1)) {
        luaL_checktype(L, 1, LUA_TTABLE);
        side = int_field(L, 1, "side", 8);
        rules.merge = bool_field(L, 1, "merge", true);
        rules.flips = bool_field(L, 1, "flips", true);
        rules.colour_bits = int(int_field(L, 1, "colour_bits", 8));
        rules.lines = int(int_field(L, 1, "lines", 1));
        rules.transparent_zero = bool_field(L, 1, "transparent_zero", false);
        if (side < 1 || side > 4096)
            luaL_argerror(L, 1, "field 'side' must be between 1 and 4096");
        if (rules.colour_bits < 1 || rules.colour_bits > 8)
            luaL_argerror(L, 1, "field 'colour_bits' must be between 1 and 8");
        if (rules.lines < 1 || rules.lines > 256)
            luaL_argerror(L, 1, "field 'lines' must be between 1 and 256");
    }
    guarded(L, [&] {
        auto set = std::make_shared<tile_set>(make_tile_set(uint32_t(side), rules));
        push_handle(L, std::move(set), tileset_type);
    });
    return 1;
}

int tileset_add(lua_State* L)
{
    tile_set& set = check_tileset(L, 1);
    std::shared_ptr<picture> pic = check_shared<picture>(L, 2, picture_type);
    rect area = opt_rect(L, 3, *pic);
    guarded(L, [&] {
        auto map = std::make_shared<tile_map>(add_tiles(set, *pic, area));
        push_handle(L, std::move(map), map_type);
    });
    return 1;
}

int tileset_count(lua_State* L)
{
    lua_pushnumber(L, check_tileset(L, 1).count);
    return 1;
}

int tileset_side(lua_State* L)
{
    lua_pushnumber(L, check_tileset(L, 1).side);
    return 1;
}

int tileset_tile(lua_State* L)
{
    const tile_set& set = check_tileset(L, 1);
    uint32_t n = check_tile_number(L, 2, set);
    // Each tile is side × side bytes, so a side of 8 gives a table of 64 values.
    push_bytes_table(L, tile_pixels(set, n), size_t(set.side) * set.side);
    return 1;
}

// The colours of tiles first to first + count - 1 (all by default), one
// tile after another, as one string.
int tileset_pixels(lua_State* L)
{
    const tile_set& set = check_tileset(L, 1);
    const lua_Integer first = luaL_optinteger(L, 2, 1);
    // first may be count + 1 so that an empty range at the end is allowed. With 10 tiles, first 11
    // makes the default count 0 and gives an empty string.
    if (first < 1 || first > lua_Integer(set.count) + 1)
        luaL_argerror(L, 2, "first tile out of range");
    // By default the range runs to the last tile: with 10 tiles and first 4, count is 7.
    const lua_Integer count = luaL_optinteger(L, 3, lua_Integer(set.count) - first + 1);
    if (count < 0 || count > lua_Integer(set.count) - first + 1)
        luaL_argerror(L, 3, "tile count out of range");
    const size_t n = size_t(set.side) * set.side;
    // Tiles lie one after another in pixels. With side 8, tile 3 starts at byte 128 and each tile
    // adds 64 bytes.
    lua_pushlstring(L, reinterpret_cast<const char*>(set.pixels.data()) + size_t(first - 1) * n,
                    size_t(count) * n);
    return 1;
}

int tileset_checksums(lua_State* L)
{
    const tile_set& set = check_tileset(L, 1);
    uint32_t n = check_tile_number(L, 2, set);
    uint32_t sums[4];
    guarded(L, [&] { tile_checksums(set, n, sums); });
    for (uint32_t sum : sums)
        lua_pushnumber(L, sum);
    return 4;
}

int map_width(lua_State* L)
{
    lua_pushnumber(L, check_map(L, 1).columns);
    return 1;
}

int map_height(lua_State* L)
{
    lua_pushnumber(L, check_map(L, 1).rows);
    return 1;
}

int map_size(lua_State* L)
{
    lua_pushnumber(L, lua_Number(check_map(L, 1).size()));
    return 1;
}

// One cell: its tile number (from 0), left-right flip, top-bottom flip and
// palette line; the first disagreeing line, if any, comes fifth.
int map_cell(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    lua_Integer k = check_range(L, 2, 1, lua_Integer(map.size()));
    const size_t i = size_t(k - 1);
    lua_pushnumber(L, map.tile[i]);
    lua_pushinteger(L, map.flip[i] & 1);
    // Shifting by 1 brings the top-bottom flag down from bit 1.
    lua_pushinteger(L, map.flip[i] >> 1);
    lua_pushinteger(L, map.line[i]);
    // no_line marks a cell with no disagreeing line. It comes back as nil here but as -1 from
    // other_lines.
    if (map.other_line[i] == no_line)
        lua_pushnil(L);
    else
        lua_pushinteger(L, map.other_line[i]);
    return 5;
}

int map_tiles(lua_State* L)
{
    push_array(L, check_map(L, 1).tile);
    return 1;
}

int map_hflips(lua_State* L)
{
    return map_flips<0>(L);
}

int map_vflips(lua_State* L)
{
    return map_flips<1>(L);
}

int map_lines(lua_State* L)
{
    push_array(L, check_map(L, 1).line);
    return 1;
}

// Per cell the first line that disagrees with the cell's line, or -1.
int map_other_lines(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    check_table_length(L, map.size());
    lua_createtable(L, int(map.size()), 0);
    for (size_t k = 0; k < map.size(); ++k) {
        // -1 is used instead of nil so the table stays a sequence with no holes, and its length
        // stays the cell count.
        lua_pushinteger(L, map.other_line[k] == no_line ? -1 : map.other_line[k]);
        lua_rawseti(L, -2, int(k + 1));
    }
    return 1;
}

int map_max_indices(lua_State* L)
{
    push_array(L, check_map(L, 1).max_index);
    return 1;
}

int map_encode(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    // The style table is required, but each field has a default: size 2, little-endian, tile 1,
    // and 0 for the rest.
    luaL_checktype(L, 2, LUA_TTABLE);
    entry_style style;
    style.size = int(int_field(L, 2, "size", 2));
    style.big_endian = bool_field(L, 2, "big_endian", false);
    style.tile = int_field(L, 2, "tile", 1);
    style.base = int_field(L, 2, "base", 0);
    style.tile_modulo = int_field(L, 2, "tile_modulo", 0);
    style.hflip = int_field(L, 2, "hflip", 0);
    style.vflip = int_field(L, 2, "vflip", 0);
    style.line = int_field(L, 2, "line", 0);
    style.add = int_field(L, 2, "add", 0);
    // Only size and tile_modulo are checked here. Each entry takes 1, 2 or 4 bytes.
    luaL_argcheck(L, style.size == 1 || style.size == 2 || style.size == 4, 2,
                  "field 'size' must be 1, 2 or 4");
    luaL_argcheck(L, style.tile_modulo >= 0, 2, "field 'tile_modulo' must not be negative");
    std::string out;
    guarded(L, [&] { out = encode_entries(map, style); });
    push_string(L, out);
    return 1;
}
