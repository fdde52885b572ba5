/*
 * Gives scripts a picture's palette as one flat list of red, green and blue values, each channel
 * scaled from 8 bits down to a requested width, 8 by default. Entries asked for beyond the
 * picture's palette come out as 0.
 */
#include "palette.h"

#include "script.h"

namespace {

uint32_t get_num_from_bits(lua_Integer n)
{
    if (n <= 0)
        return 0;
    // Shifting a 32-bit value by 32 or more is undefined, so such widths give all bits set
    // instead.
    if (n >= 32)
        return UINT32_MAX;
    return (uint32_t(1) << n) - 1;
}

} // namespace

uint8_t scale_channel(uint8_t c, lua_Integer bits)
{
    // The product needs 40 bits once bits reach 24.
    return static_cast<uint8_t>(uint64_t(c) * get_num_from_bits(bits) / 255);
}

int get_palette(lua_State* L)
{
    lua_Integer count = luaL_checkinteger(L, 1);
    lua_Integer bits = lua_gettop(L) >= 2 ? luaL_checkinteger(L, 2) : 8;
    image* picture = check_image(L);
    if (count < 0 || count > max_table_items / 3) {
        // The engine refuses a negative array size with its "block too big" error.
        lua_createtable(L, -3, 0);
    }
    lua_createtable(L, static_cast<int>(count * 3), 0);
    int key = 1;
    for (lua_Integer i = 0; i < count; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            // For example, c 255 at 5 bits gives 255 × 31 / 255 = 31, and c 128 gives 3968 / 255,
            // rounded down to 15.
            uint8_t value = i < picture->num_palette
                                ? scale_channel(picture->palette[size_t(i) * 3 + channel], bits)
                                : 0;
            lua_pushinteger(L, value);
            lua_rawseti(L, -2, key++);
        }
    }
    return 1;
}
