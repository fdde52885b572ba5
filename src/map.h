#pragma once

#include <lua.hpp>

// Script functions.
int get_map(lua_State* L);
int get_mapsize(lua_State* L);
