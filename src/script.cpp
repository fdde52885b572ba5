/*
 * Connects the engine to the driver's picture: register_functions installs the picture functions
 * as globals plus the bit library, publish_picture records the picture and sets the global img to
 * it, and check_image hands functions the picture only while img still holds that pointer.
 */
#include "script.h"

#include "bit.h"
#include "map.h"
#include "palette.h"
#include "tiles.h"

namespace {

// The picture the driver published. Kept out of the engine: a script can
// reach and rewrite anything inside it, the registry included.
image* published_picture;

int get_filename(lua_State* L)
{
    lua_pushstring(L, check_image(L)->filename.c_str());
    return 1;
}

} // namespace

void register_functions(lua_State* L)
{
    static const luaL_Reg image_functions[] = {
        {"make_tiles", make_tiles},   {"get_tile", get_tile},       {"get_map", get_map},
        {"get_mapsize", get_mapsize}, {"get_palette", get_palette}, {"get_filename", get_filename},
        {"get_width", get_width},     {"get_height", get_height},
    };
    for (const luaL_Reg& f : image_functions)
        lua_register(L, f.name, f.func);
    bit_register(L);
}

void publish_picture(lua_State* L, image* picture)
{
    published_picture = picture;
    lua_pushlightuserdata(L, picture);
    lua_setglobal(L, "img");
}

// Checking img against the pointer kept outside the engine means a script that reassigns img gets
// an error, not another pointer; luaL_error does not return.
image* check_image(lua_State* L)
{
    image* published = published_picture;
    lua_getglobal(L, "img");
    bool same = lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == published;
    lua_pop(L, 1);
    if (!published || !same)
        luaL_error(L, "no picture loaded: img is not the picture given on the command line");
    return published;
}

// build_tiles sets tile_size to its side, at least 1, so zero means make_tiles has not run.
void check_tiles(lua_State* L, const image& picture)
{
    if (picture.tile_size == 0)
        luaL_error(L, "no tiles: call make_tiles first");
}
