#pragma once
// Registration of everything the program gives scripts.

#include <lua.hpp>

// Sets the twelve documented functions as globals in their order, opens the
// `tilvert` library and its handle types, and makes the built-in helper
// modules available to `require`.
void register_functions(lua_State* L);
