// The methods of picture handles.

#include "lua/auxiliary.h"
#include "lua/library.h"

#include <string>

// Width and height are pushed as numbers; the other integer fields use lua_pushinteger.
int picture_width(lua_State* L)
{
    lua_pushnumber(L, check_picture(L, 1).width);
    return 1;
}

int picture_height(lua_State* L)
{
    lua_pushnumber(L, check_picture(L, 1).height);
    return 1;
}

int picture_filename(lua_State* L)
{
    push_string(L, check_picture(L, 1).filename);
    return 1;
}

int picture_depth(lua_State* L)
{
    lua_pushinteger(L, check_picture(L, 1).bit_depth);
    return 1;
}

int picture_colours(lua_State* L)
{
    lua_pushinteger(L, check_picture(L, 1).num_palette);
    return 1;
}

// The palette's own entries only: its real length is #result / 3.
int picture_palette(lua_State* L)
{
    // `bits` defaults to 8 when absent.
    const picture& pic = check_picture(L, 1);
    lua_Integer bits = luaL_optinteger(L, 2, 8);
    push_palette(L, pic, pic.num_palette, bits);
    return 1;
}

int picture_pixel(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    // A picture of width 0 gives the range 0 to -1, so every x is refused.
    lua_Integer x = check_range(L, 2, 0, lua_Integer(pic.width) - 1);
    lua_Integer y = check_range(L, 3, 0, lua_Integer(pic.height) - 1);
    lua_pushinteger(L, pic.row(uint32_t(y))[x]);
    return 1;
}

// The indices of a rectangle, row after row, as one string.
int picture_pixels(lua_State* L)
{
    // Rows are appended from `r.x`; for instance, a 3 x 2 rectangle gives 6 bytes, the top row
    // first.
    const picture& pic = check_picture(L, 1);
    rect r = opt_rect(L, 2, pic);
    std::string out;
    guarded(L, [&] {
        // Reserving inside guarded turns a failed allocation for a huge rectangle into an engine
        // error.
        out.reserve(size_t(r.width) * r.height);
        for (uint32_t y = 0; y < r.height; ++y)
            out.append(reinterpret_cast<const char*>(pic.row(r.y + y) + r.x), r.width);
    });
    push_string(L, out);
    return 1;
}

int picture_row(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    lua_Integer y = check_range(L, 2, 0, lua_Integer(pic.height) - 1);
    // Pushes exactly `width` bytes, zero bytes included.
    lua_pushlstring(L, reinterpret_cast<const char*>(pic.row(uint32_t(y))), pic.width);
    return 1;
}
