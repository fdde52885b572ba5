#pragma once

#include <lua.hpp>

#include <cstdint>

// A channel value c scaled to `bits` bits: c x (2^bits - 1) / 255, rounded
// down, of which only the low 8 bits are kept.
uint8_t scale_channel(uint8_t c, lua_Integer bits);

// Script function.
int get_palette(lua_State* L);
