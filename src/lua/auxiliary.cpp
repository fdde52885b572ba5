/*
 * Implements the helpers that every native function shares: handle checks for the three handle
 * types, table field readers, argument range checks and builders of result tables. Every field
 * reader goes through push_field, which leaves the field's value pushed and raises a bad-argument
 * error naming the field when the value has the wrong type. int_field, bool_field and string_field
 * pop that value before returning, while pushed_string_field leaves it on the stack so that its
 * view stays valid. Table builders compare lengths against max_table_items before creating a
 * table, so their int casts of sizes cannot overflow.
 */
#include "lua/auxiliary.h"

#include "palette/channel.h"

namespace {

// Pushes the field `key` of the table at `table` and tells whether it is set.
// A set value that `accepts` refuses raises the field's error.
bool push_field(lua_State* L, int table, const char* key, int (*accepts)(lua_State*, int),
                const char* expected)
{
    // The value stays pushed even when it is nil, so every caller pops one slot whatever this
    // returns.
    lua_getfield(L, table, key);
    if (lua_isnil(L, -1))
        return false;
    // The engine's checks convert: lua_isnumber accepts a string such as "12", and lua_isstring
    // accepts a number.
    if (!accepts(L, -1))
        luaL_argerror(L, table,
                      lua_pushfstring(L, "field '%s' must be %s, got %s", key, expected,
                                      luaL_typename(L, -1)));
    return true;
}

} // namespace

picture& check_picture(lua_State* L, int arg)
{
    return check_handle<picture>(L, arg, picture_type);
}

tile_set& check_tileset(lua_State* L, int arg)
{
    return check_handle<tile_set>(L, arg, tileset_type);
}

tile_map& check_map(lua_State* L, int arg)
{
    return check_handle<tile_map>(L, arg, map_type);
}

lua_Integer int_field(lua_State* L, int table, const char* key, lua_Integer fallback)
{
    lua_Integer value =
        push_field(L, table, key, lua_isnumber, "a number") ? lua_tointeger(L, -1) : fallback;
    // The pop runs whether the field was read or the fallback taken, because push_field always
    // leaves one value.
    lua_pop(L, 1);
    return value;
}

bool bool_field(lua_State* L, int table, const char* key, bool fallback)
{
    lua_getfield(L, table, key);
    // Any non-nil value counts by its truth, so 0 and "" give true; only false gives false.
    bool value = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

std::string_view pushed_string_field(lua_State* L, int table, const char* key)
{
    if (!push_field(L, table, key, lua_isstring, "a string"))
        return {};
    size_t length;
    const char* text = lua_tolstring(L, -1, &length);
    return {text, length};
}

std::string string_field(lua_State* L, int table, const char* key, const char* fallback)
{
    std::string_view text = pushed_string_field(L, table, key);
    // The view is empty both for an absent field and for an empty string, so the pushed nil, not
    // the view, tells the two apart.
    std::string value = lua_isnil(L, -1) ? std::string(fallback) : std::string(text);
    // The copy is made before the pop because the view points into the pushed string.
    lua_pop(L, 1);
    return value;
}

lua_Integer check_range(lua_State* L, int arg, lua_Integer low, lua_Integer high)
{
    lua_Integer value = luaL_checkinteger(L, arg);
    // Both bounds are inclusive. lua_pushfstring's %d takes only an int, so the bounds are passed
    // as lua_Number for %f.
    if (value < low || value > high)
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "must be between %f and %f", lua_Number(low), lua_Number(high)));
    return value;
}

rect opt_rect(lua_State* L, int arg, const picture& pic)
{
    if (lua_isnoneornil(L, arg))
        return whole(pic);
    rect r;
    // Each bound depends on the one before: in a picture 16 wide, x may be 0 to 16, and x = 10
    // then leaves a width of 0 to 6.
    r.x = uint32_t(check_range(L, arg, 0, pic.width));
    r.y = uint32_t(check_range(L, arg + 1, 0, pic.height));
    r.width = uint32_t(check_range(L, arg + 2, 0, pic.width - r.x));
    r.height = uint32_t(check_range(L, arg + 3, 0, pic.height - r.y));
    return r;
}

void check_table_length(lua_State* L, size_t length)
{
    // The comparison is made on size_t, before any caller narrows the length to int.
    if (length > size_t(max_table_items))
        luaL_error(L, "%f values are too many for a table", lua_Number(length));
}

void push_bytes_table(lua_State* L, const uint8_t* bytes, size_t count)
{
    check_table_length(L, count);
    lua_createtable(L, int(count), 0);
    for (size_t j = 0; j < count; ++j) {
        lua_pushinteger(L, bytes[j]);
        lua_rawseti(L, -2, int(j + 1));
    }
}

void push_string(lua_State* L, const std::string& s)
{
    lua_pushlstring(L, s.data(), s.size());
}

void push_palette(lua_State* L, const picture& pic, lua_Integer count, lua_Integer bits)
{
    // A count outside 0 to max_table_items / 3 asks the engine for a negative array, so that the
    // engine raises its own error instead of attempting a huge table. A count that passes keeps
    // count * 3 at or below 2^26, which fits the int cast below.
    if (count < 0 || count > max_table_items / 3) {
        // The engine refuses a negative array size with its "block too big" error.
        lua_createtable(L, -3, 0);
    }
    lua_createtable(L, static_cast<int>(count * 3), 0);
    int key = 1;
    for (lua_Integer i = 0; i < count; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            uint8_t value =
                i < pic.num_palette ? scale_channel(pic.palette[size_t(i) * 3 + channel], bits) : 0;
            lua_pushinteger(L, value);
            // key runs from 1 to 3 * count across all entries, which gives one flat list of red,
            // green, blue, red, green, blue.
            lua_rawseti(L, -2, key++);
        }
    }
}
