#pragma once
// The boundary between the program and converter scripts.

#include "image.h"

#include <lua.hpp>

#include <exception>
#include <new>
#include <string>

// The engine's largest array part (2^26 items, as its table code sets it): no
// table the program hands to a script may be longer.
constexpr lua_Integer max_table_items = lua_Integer(1) << 26;

// Sets the twelve script functions as globals, in their documented order.
void register_functions(lua_State* L);

// Makes `picture` the run's picture and sets the global img to point at it.
void publish_picture(lua_State* L, image* picture);

// The picture the image functions work on: raises an engine error unless the
// global img is exactly the pointer that publish_picture set.
image* check_image(lua_State* L);

// Raises an engine error unless make_tiles has run on the picture.
void check_tiles(lua_State* L, const image& picture);

// Runs `work` and turns a C++ exception into an engine error, so that it never
// unwinds into the engine (whose own errors pass through untouched).
template <class Work> void run_guarded(lua_State* L, Work&& work)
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
