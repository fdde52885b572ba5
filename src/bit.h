#pragma once

#include <lua.hpp>

// Sets the globals bitshift, bitor, bitand and bitxor, in this order.
void bit_register(lua_State* L);
