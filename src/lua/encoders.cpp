// The encoders of the tilvert library: tables to bytes, tiles to packed or
// planar bytes, and bytes to hex text.

#include "lua/auxiliary.h"
#include "lua/library.h"
#include "tiles/encode.h"

#include <string>
#include <vector>

int bytes_from_table(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    // The size defaults to 1; argument 3 is read only by its truth, so an absent flag gives false.
    const lua_Integer size = luaL_optinteger(L, 2, 1);
    const bool big_endian = lua_toboolean(L, 3);
    luaL_argcheck(L, size == 1 || size == 2 || size == 4, 2, "size must be 1, 2 or 4");
    // lua_objlen counts the sequence from item 1, so items after a hole may be left out.
    const size_t count = lua_objlen(L, 1);
    std::string out;
    // The reserve runs inside guarded so that a failed allocation becomes an engine error instead
    // of a C++ exception unwinding through the engine.
    guarded(L, [&] { out.reserve(count * size_t(size)); });
    for (size_t i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, int(i));
        if (!lua_isnumber(L, -1))
            luaL_argerror(
                L, 1,
                lua_pushfstring(L, "item %d is %s, not a number", int(i), luaL_typename(L, -1)));
        // Passing through int64_t keeps a negative value's two's-complement bits: -1 becomes a
        // uint64_t with all 64 bits set.
        append_value(out, uint64_t(int64_t(lua_tointeger(L, -1))), int(size), big_endian);
        lua_pop(L, 1);
    }
    push_string(L, out);
    return 1;
}

int encode_packed_tiles(lua_State* L)
{
    size_t length;
    const char* colours = luaL_checklstring(L, 1, &length);
    const lua_Integer bits = luaL_optinteger(L, 2, 4);
    // Unlike the byte-order flag of bytes, this flag defaults to true when absent or nil; only a
    // false value, passed explicitly, turns it off.
    const bool left_high = lua_isnoneornil(L, 3) ? true : lua_toboolean(L, 3);
    luaL_argcheck(L, bits == 1 || bits == 2 || bits == 4 || bits == 8, 2,
                  "bits per pixel must be 1, 2, 4 or 8");
    std::string out;
    guarded(L, [&] {
        out =
            encode_packed(reinterpret_cast<const uint8_t*>(colours), length, int(bits), left_high);
    });
    push_string(L, out);
    return 1;
}

std::vector<uint32_t> check_places_arg(lua_State* L, int planes_arg, int places_arg)
{
    const lua_Integer planes = luaL_checkinteger(L, planes_arg);
    luaL_checktype(L, places_arg, LUA_TTABLE);
    std::vector<uint32_t> places;
    const size_t count = lua_objlen(L, places_arg);
    // No more than 64 items are read. A longer table makes the vector 65 long, so check_places is
    // still handed a list longer than 64.
    for (size_t i = 1; i <= count && i <= 64; ++i) {
        lua_rawgeti(L, places_arg, int(i));
        // An item that is not a number gives 0 here; check_places then judges the resulting list.
        places.push_back(uint32_t(lua_tointeger(L, -1)));
        lua_pop(L, 1);
    }
    if (count > 64)
        places.resize(65);
    std::string problem = check_places(int(planes), places);
    if (!problem.empty())
        luaL_argerror(L, problem.find("planes") == 0 ? planes_arg : places_arg, problem.c_str());
    return places;
}

int encode_planar_tiles(lua_State* L)
{
    size_t length;
    const char* colours = luaL_checklstring(L, 1, &length);
    // A 128-byte string is two tiles, while a 100-byte string is refused.
    luaL_argcheck(L, length % 64 == 0, 1, "planar tiles are 8x8: 64 colours each");
    const std::vector<uint32_t> places = check_places_arg(L, 2, 3);
    std::string out;
    guarded(L, [&] {
        // The plane count handed to encode_planar comes from the places list, eight places per
        // plane: 32 places give 4 planes.
        out = encode_planar(reinterpret_cast<const uint8_t*>(colours), length / 64,
                            int(places.size() / 8), places);
    });
    push_string(L, out);
    return 1;
}

int hex(lua_State* L)
{
    size_t length;
    const char* data = luaL_checklstring(L, 1, &length);
    hex_style style;
    // Without a style table the defaults of hex_style stand, and only the size and length checks
    // below run.
    if (!lua_isnoneornil(L, 2)) {
        luaL_checktype(L, 2, LUA_TTABLE);
        style.size = int(int_field(L, 2, "size", 1));
        style.big_endian = bool_field(L, 2, "big_endian", false);
        style.prefix = string_field(L, 2, "prefix", "0x");
        style.digits = int(int_field(L, 2, "digits", 0));
        style.separator = string_field(L, 2, "separator", ",");
        const lua_Integer per_line = int_field(L, 2, "per_line", 16);
        const lua_Integer group = int_field(L, 2, "group", 0);
        // These range checks run only after the fields have been read, and any failure blames
        // argument 2 as a whole.
        if (style.digits < 0 || style.digits > 16)
            luaL_argerror(L, 2, "field 'digits' must be between 0 and 16");
        if (per_line < 1 || group < 0)
            luaL_argerror(L, 2, "fields 'per_line' and 'group' must be positive");
        // The casts come after the sign checks, so a negative value is never wrapped into a huge
        // size_t.
        style.per_line = size_t(per_line);
        style.group = size_t(group);
        style.line_start = string_field(L, 2, "line_start", "");
        style.line_end = string_field(L, 2, "line_end", "\n");
        style.group_start = string_field(L, 2, "group_start", "");
        style.first_group = int_field(L, 2, "first_group", 0);
        style.group_end = string_field(L, 2, "group_end", "");
    }
    luaL_argcheck(L, style.size == 1 || style.size == 2 || style.size == 4, 2,
                  "field 'size' must be 1, 2 or 4");
    // A size of 2 needs an even length: 6 bytes pass, while 5 bytes are refused.
    luaL_argcheck(L, length % size_t(style.size) == 0, 1, "length is no whole number of values");
    std::string out;
    guarded(L, [&] { out = hex_text(reinterpret_cast<const uint8_t*>(data), length, style); });
    push_string(L, out);
    return 1;
}
