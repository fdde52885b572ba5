#include "bit.h"

#include <cstdint>

namespace {

// Only the low 32 bits of an argument count, as a two's-complement value.
uint32_t check_bits(lua_State* L, int arg)
{
    return static_cast<uint32_t>(luaL_checkinteger(L, arg));
}

void push_bits(lua_State* L, uint32_t value)
{
    lua_pushnumber(L, static_cast<int32_t>(value));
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

template <class Combine> int fold(lua_State* L, uint32_t identity, Combine combine)
{
    uint32_t result = identity;
    for (int arg = 1, top = lua_gettop(L); arg <= top; ++arg)
        result = combine(result, check_bits(L, arg));
    push_bits(L, result);
    return 1;
}

// bitor and bitand are reserved words in C++, hence the trailing underscores.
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

} // namespace

void bit_register(lua_State* L)
{
    lua_register(L, "bitshift", bitshift);
    lua_register(L, "bitor", bitor_);
    lua_register(L, "bitand", bitand_);
    lua_register(L, "bitxor", bitxor_);
}
