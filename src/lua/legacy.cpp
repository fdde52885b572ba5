#include "lua/legacy.h"

#include "lua/auxiliary.h"
#include "tiles/tile_set.h"

#include <algorithm>
#include <cstdint>

namespace {

struct session {
    // The picture the driver published. Kept out of the engine: a script can
    // reach and rewrite anything inside it, the registry included.
    std::shared_ptr<picture> published;
    // What make_tiles left: replaced, never merged, by each call.
    int64_t tile_size = 0; // 0 until tiles are made
    std::shared_ptr<tile_set> tiles;
    std::shared_ptr<tile_map> map;
};

session current;

// The picture the image functions work on: raises an engine error unless the
// global img is exactly the published picture's handle.
picture& check_image(lua_State* L)
{
    lua_getglobal(L, "img");
    handle<picture>* h = to_handle<picture>(L, -1, picture_type);
    lua_pop(L, 1);
    if (!current.published || !h || h->object != current.published)
        luaL_error(L, "no picture loaded: img is not the picture given on the command line");
    return *current.published;
}

void check_tiles(lua_State* L)
{
    if (current.tile_size == 0)
        luaL_error(L, "no tiles: call make_tiles first");
}

// Only the low 32 bits of an argument count, as a two's-complement value.
uint32_t check_bits(lua_State* L, int arg)
{
    return static_cast<uint32_t>(luaL_checkinteger(L, arg));
}

void push_bits(lua_State* L, uint32_t value)
{
    lua_pushnumber(L, static_cast<int32_t>(value));
}

template <class Combine> int fold(lua_State* L, uint32_t identity, Combine combine)
{
    uint32_t result = identity;
    for (int arg = 1, top = lua_gettop(L); arg <= top; ++arg)
        result = combine(result, check_bits(L, arg));
    push_bits(L, result);
    return 1;
}

} // namespace

int make_tiles(lua_State* L)
{
    lua_Integer s = luaL_checkinteger(L, 1);
    bool merge = lua_toboolean(L, 2);
    luaL_argcheck(L, s >= 1, 1, "tile size must be at least 1");
    picture& pic = check_image(L);
    // A side beyond the picture cuts no tile, whatever its value.
    const uint32_t side = uint32_t(std::min<lua_Integer>(s, lua_Integer(UINT32_MAX)));
    uint32_t count = 0;
    guarded(L, [&] {
        tile_rules rules;
        rules.merge = merge;
        auto set = std::make_shared<tile_set>(make_tile_set(side, rules));
        auto map = std::make_shared<tile_map>(add_tiles(*set, pic, whole(pic)));
        current.tile_size = s;
        current.tiles = std::move(set);
        current.map = std::move(map);
        count = current.tiles->count;
    });
    lua_pushnumber(L, count);
    return 1;
}

int get_tile(lua_State* L)
{
    lua_Integer n = luaL_checkinteger(L, 1);
    check_image(L);
    check_tiles(L);
    const tile_set& set = *current.tiles;
    if (set.count == 0)
        luaL_argerror(L, 1, "no tile to get: make_tiles found no whole tile");
    if (n < 1 || n > lua_Integer(set.count))
        luaL_argerror(
            L, 1,
            lua_pushfstring(L, "tile number must be between 1 and %f", lua_Number(set.count)));
    const size_t count = size_t(set.side) * set.side;
    if (count > size_t(max_table_items))
        luaL_error(L, "tile of %f x %f pixels is too large for a table", lua_Number(set.side),
                   lua_Number(set.side));
    push_bytes_table(L, tile_pixels(set, uint32_t(n - 1)), count);
    return 1;
}

int get_map(lua_State* L)
{
    check_image(L);
    check_tiles(L);
    // make_tiles keeps the map within max_table_items cells, so the count fits.
    const tile_map& map = *current.map;
    lua_createtable(L, static_cast<int>(map.size()), 0);
    for (size_t k = 0; k < map.size(); ++k) {
        lua_createtable(L, 3, 0);
        lua_pushnumber(L, map.tile[k]);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, map.flip[k] & 1);
        lua_rawseti(L, -2, 2);
        lua_pushinteger(L, map.flip[k] >> 1);
        lua_rawseti(L, -2, 3);
        lua_rawseti(L, -2, int(k + 1));
    }
    return 1;
}

int get_mapsize(lua_State* L)
{
    picture& pic = check_image(L);
    check_tiles(L);
    // In 64 bits: width x height alone can pass 32 bits. A side beyond 2^32 - 1
    // has a square larger than any picture.
    const uint64_t side = static_cast<uint64_t>(current.tile_size);
    const uint64_t area = uint64_t(pic.width) * pic.height;
    const uint64_t size = side > UINT32_MAX ? 0 : area / (side * side);
    lua_pushnumber(L, static_cast<lua_Number>(size));
    return 1;
}

int get_palette(lua_State* L)
{
    lua_Integer count = luaL_checkinteger(L, 1);
    lua_Integer bits = lua_gettop(L) >= 2 ? luaL_checkinteger(L, 2) : 8;
    push_palette(L, check_image(L), count, bits);
    return 1;
}

int get_filename(lua_State* L)
{
    push_string(L, check_image(L).filename);
    return 1;
}

int get_width(lua_State* L)
{
    lua_pushnumber(L, check_image(L).width);
    return 1;
}

int get_height(lua_State* L)
{
    lua_pushnumber(L, check_image(L).height);
    return 1;
}

int bitshift(lua_State* L)
{
    if (lua_gettop(L) != 2)
        return 0;
    uint32_t value = check_bits(L, 1);
    uint32_t count = check_bits(L, 2) & 31;
    push_bits(L, value << count);
    return 1;
}

int bitor_(lua_State* L)
{
    return fold(L, 0, [](uint32_t a, uint32_t b) { return a | b; });
}

int bitand_(lua_State* L)
{
    return fold(L, UINT32_MAX, [](uint32_t a, uint32_t b) { return a & b; });
}

int bitxor_(lua_State* L)
{
    return fold(L, 0, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void publish_picture(lua_State* L, std::shared_ptr<picture> pic)
{
    current = session{};
    current.published = pic;
    if (!pic)
        return;
    push_handle(L, std::move(pic), picture_type);
    lua_setglobal(L, "img");
}
