#pragma once
// What every native function shares: guarded calls, the handle types, the one
// field reader, argument checks and result tables.

#include "png/picture.h"
#include "tiles/tile_set.h"

#include <lua.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

// The engine's largest array part (2^26 items, as its table code sets it): no
// table the program hands to a script may be longer.
constexpr lua_Integer max_table_items = lua_Integer(1) << 26;

// Runs `work` and turns a C++ exception into an engine error, so that it never
// unwinds into the engine (whose own errors pass through untouched).
template <class Work> void guarded(lua_State* L, Work&& work)
{
    std::string failure;
    try {
        work();
        return;
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    luaL_error(L, "%s", failure.c_str());
}

// Handles ------------------------------------------------------------------
//
// Pictures, tile sets and maps reach scripts as full userdata holding a
// shared pointer, so a map keeps its tile set alive and a script may hold
// several of each. The size and a tag are checked besides the metatable: a
// script can give any userdata any metatable through the debug library.

constexpr const char picture_type[] = "tilvert.picture";
constexpr const char tileset_type[] = "tilvert.tileset";
constexpr const char map_type[] = "tilvert.map";

template <class T> struct handle {
    uint64_t tag;
    std::shared_ptr<T> object;
};

template <class T> constexpr uint64_t tag_of();
template <> constexpr uint64_t tag_of<picture>()
{
    return 0x74696c7670696331ULL;
}
template <> constexpr uint64_t tag_of<tile_set>()
{
    return 0x74696c7673657431ULL;
}
template <> constexpr uint64_t tag_of<tile_map>()
{
    return 0x74696c766d617031ULL;
}

template <class T> void push_handle(lua_State* L, std::shared_ptr<T> object, const char* type)
{
    void* memory = lua_newuserdata(L, sizeof(handle<T>));
    new (memory) handle<T>{tag_of<T>(), std::move(object)};
    luaL_getmetatable(L, type);
    lua_setmetatable(L, -2);
}

// The handle at `arg` if it is one of type T, else null.
template <class T> handle<T>* to_handle(lua_State* L, int arg, const char* type)
{
    void* memory = lua_touserdata(L, arg);
    if (!memory || lua_type(L, arg) != LUA_TUSERDATA || lua_objlen(L, arg) != sizeof(handle<T>) ||
        !lua_getmetatable(L, arg))
        return nullptr;
    luaL_getmetatable(L, type);
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    auto* h = static_cast<handle<T>*>(memory);
    return same && h->tag == tag_of<T>() ? h : nullptr;
}

template <class T> T& check_handle(lua_State* L, int arg, const char* type)
{
    handle<T>* h = to_handle<T>(L, arg, type);
    if (!h)
        luaL_typerror(L, arg, type);
    if (!h->object)
        luaL_argerror(L, arg, "handle already collected");
    return *h->object;
}

template <class T> std::shared_ptr<T> check_shared(lua_State* L, int arg, const char* type)
{
    check_handle<T>(L, arg, type);
    return to_handle<T>(L, arg, type)->object;
}

// The __gc of each handle type, its type name as upvalue 1. Resetting instead
// of destroying: a script can call __gc by hand.
template <class T> int collect_handle(lua_State* L)
{
    if (handle<T>* h = to_handle<T>(L, 1, lua_tostring(L, lua_upvalueindex(1))))
        h->object.reset();
    return 0;
}

picture& check_picture(lua_State* L, int arg);
tile_set& check_tileset(lua_State* L, int arg);
tile_map& check_map(lua_State* L, int arg);

// Fields -----------------------------------------------------------------------
//
// The one way fields of a table are read: nil (or absent) gives the fallback,
// a value of another type than asked for raises an error naming the field and
// `table` as a bad argument. Flags take any value by its truth.

lua_Integer int_field(lua_State* L, int table, const char* key, lua_Integer fallback);
bool bool_field(lua_State* L, int table, const char* key, bool fallback);
std::string string_field(lua_State* L, int table, const char* key, const char* fallback);

// A string field, not copied: the value stays pushed, and the view valid,
// until the caller pops it. Absent, the view is empty.
std::string_view pushed_string_field(lua_State* L, int table, const char* key);

// Arguments --------------------------------------------------------------------

lua_Integer check_range(lua_State* L, int arg, lua_Integer low, lua_Integer high);

// An optional rectangle x, y, width, height from `arg` on; the whole
// picture when absent.
rect opt_rect(lua_State* L, int arg, const picture& pic);

// Results ------------------------------------------------------------------------

// Raises an engine error when `length` items cannot make one table.
void check_table_length(lua_State* L, size_t length);

template <class Values> void push_array(lua_State* L, const Values& values)
{
    check_table_length(L, values.size());
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, lua_Number(values[i]));
        lua_rawseti(L, -2, int(i + 1));
    }
}

void push_bytes_table(lua_State* L, const uint8_t* bytes, size_t count);
void push_string(lua_State* L, const std::string& s);

// The palette, `count` entries from the first, each channel scaled to `bits`;
// entries past the picture's palette are 0.
void push_palette(lua_State* L, const picture& pic, lua_Integer count, lua_Integer bits);
