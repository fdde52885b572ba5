#include "map.h"

#include "script.h"

#include <cstdint>

int get_map(lua_State* L)
{
    image* picture = check_image(L);
    check_tiles(L, *picture);
    // make_tiles keeps the map within max_table_items cells, so the count fits.
    const std::vector<tile_entry>& tiles = picture->tiles;
    lua_createtable(L, static_cast<int>(tiles.size()), 0);
    int key = 1;
    for (const tile_entry& entry : tiles) {
        lua_createtable(L, 3, 0);
        lua_pushnumber(L, entry.index);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, entry.mirror_type & 1);
        lua_rawseti(L, -2, 2);
        lua_pushinteger(L, (entry.mirror_type & 2) ? 1 : 0);
        lua_rawseti(L, -2, 3);
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

int get_mapsize(lua_State* L)
{
    image* picture = check_image(L);
    check_tiles(L, *picture);
    // In 64 bits: width x height alone can pass 32 bits. A side beyond 2^32 - 1
    // has a square larger than any picture.
    const uint64_t side = static_cast<uint64_t>(picture->tile_size);
    const uint64_t area = uint64_t(picture->width) * picture->height;
    const uint64_t size = side > UINT32_MAX ? 0 : area / (side * side);
    lua_pushnumber(L, static_cast<lua_Number>(size));
    return 1;
}
