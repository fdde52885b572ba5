/*
 * Binds the program's picture, tile, encoding, preview and palette code to the Lua engine. Native
 * objects reach scripts as userdata handles holding a shared pointer, and each is checked by its
 * size, its metatable and a per-type tag before use. guarded turns C++ exceptions into engine
 * errors. A file-wide session holds the picture the driver published and the tile set and map of
 * the last make_tiles; the twelve global functions read it only after check_image matches img to
 * that picture. register_functions must run before any script, since push_handle looks up the
 * metatables it creates.
 */
#include "lua/script.h"

#include "compress/registry.h"
#include "lua/embedded.h"
#include "tiles/encode.h"
#include "png/load.h"
#include "palette/channel.h"
#include "palette/file.h"
#include "tiles/render.h"
#include "png/save.h"
#include "sprites/cut.h"
#include "tiles/tile_set.h"
#include "palette/assign.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The engine's largest array part (2^26 items, as its table code sets it): no
// table the program hands to a script may be longer.
constexpr lua_Integer max_table_items = lua_Integer(1) << 26;

// Runs `work` and turns a C++ exception into an engine error, so that it never
// unwinds into the engine (whose own errors pass through untouched).
template <class Work> void guarded(lua_State* L, Work&& work)
{
    // The message is kept, and luaL_error is raised only after the handlers end, so no exception
    // object is live when the engine takes over.
    std::string failure;
    try {
        // On success the function returns before any error is raised.
        work();
        return;
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The message goes through "%s" so that a % inside it is never read as a format.
    luaL_error(L, "%s", failure.c_str());
}

// Handles ------------------------------------------------------------------
//
// Pictures, tile sets and maps reach scripts as full userdata holding a
// shared pointer, so a map keeps its tile set alive and a script may hold
// several of each. The size and a tag are checked besides the metatable: a
// script can give any userdata any metatable through the debug library.

constexpr const char picture_type[] = "tilvert.picture";
// These names are also the registry keys of the metatables that luaL_newmetatable creates and
// luaL_getmetatable fetches.
constexpr const char tileset_type[] = "tilvert.tileset";
constexpr const char map_type[] = "tilvert.map";

// Each handle's userdata block is exactly sizeof(handle<T>), which to_handle compares to tell
// handle types apart.
template <class T> struct handle {
    uint64_t tag;
    std::shared_ptr<T> object;
};

// Each handled type has its own fixed 64-bit tag, which is written at creation and compared on
// every check.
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
    // The handle is built in engine memory with placement new; the engine frees that memory
    // without running a C++ destructor, so __gc is what releases the object.
    void* memory = lua_newuserdata(L, sizeof(handle<T>));
    new (memory) handle<T>{tag_of<T>(), std::move(object)};
    // If the type has not been registered, luaL_getmetatable pushes nil and the handle gets no
    // metatable.
    luaL_getmetatable(L, type);
    lua_setmetatable(L, -2);
}

// The handle at `arg` if it is one of type T, else null.
template <class T> handle<T>* to_handle(lua_State* L, int arg, const char* type)
{
    // lua_touserdata also accepts light userdata, hence the separate check for full userdata.
    void* memory = lua_touserdata(L, arg);
    // lua_getmetatable pushes nothing when it fails, so the early return leaves the stack as it
    // was.
    if (!memory || lua_type(L, arg) != LUA_TUSERDATA || lua_objlen(L, arg) != sizeof(handle<T>) ||
        !lua_getmetatable(L, arg))
        return nullptr;
    luaL_getmetatable(L, type);
    // A raw comparison, so that no __eq metamethod runs.
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    auto* h = static_cast<handle<T>*>(memory);
    // The tag is compared only once the size and the metatable have matched.
    return same && h->tag == tag_of<T>() ? h : nullptr;
}

// Errors for anything but a live handle of this type; the returned reference is valid only while
// the handle keeps its pointer.
template <class T> T& check_handle(lua_State* L, int arg, const char* type)
{
    handle<T>* h = to_handle<T>(L, arg, type);
    if (!h)
        luaL_typerror(L, arg, type);
    // A handle whose __gc has run, whether by the collector or called by hand, holds a null
    // pointer and is refused here.
    if (!h->object)
        luaL_argerror(L, arg, "handle already collected");
    return *h->object;
}

// Copies the shared pointer, so the object stays alive for the caller even if the handle is reset
// in the meantime.
template <class T> std::shared_ptr<T> check_shared(lua_State* L, int arg, const char* type)
{
    check_handle<T>(L, arg, type);
    return to_handle<T>(L, arg, type)->object;
}

// Resetting instead of destroying: a script can call __gc by hand.
template <class T> int collect_handle(lua_State* L)
{
    // The type name comes from the closure's upvalue, set by register_type, so one template serves
    // each type; a mismatched argument is ignored.
    if (handle<T>* h = to_handle<T>(L, 1, lua_tostring(L, lua_upvalueindex(1))))
        h->object.reset();
    return 0;
}

// check_picture, check_tileset and check_map fix check_handle to each type's registered name.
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

// Results ------------------------------------------------------------------

void check_table_length(lua_State* L, size_t length)
{
    // The limit is 2^26 = 67108864 items; a longer result raises before any table is made.
    if (length > size_t(max_table_items))
        luaL_error(L, "%f values are too many for a table", lua_Number(length));
}

// Each value is pushed as a lua_Number; 32-bit values stay exact in a double.
template <class Values> void push_array(lua_State* L, const Values& values)
{
    check_table_length(L, values.size());
    // The size already passed check_table_length, so it fits in an int.
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, lua_Number(values[i]));
        lua_rawseti(L, -2, int(i + 1));
    }
}

// Each byte becomes an integer from 0 to 255 at keys 1 to count.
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
    // lua_pushlstring keeps embedded zero bytes that a C-string push would cut off.
    lua_pushlstring(L, s.data(), s.size());
}

// The palette, `count` entries from the first, each channel scaled to `bits`;
// entries past the picture's palette are 0.
void push_palette(lua_State* L, const picture& pic, lua_Integer count, lua_Integer bits)
{
    // The limit keeps count x 3 within the table bound: 22369621 entries at most.
    if (count < 0 || count > max_table_items / 3) {
        // The engine refuses a negative array size with its "block too big" error.
        lua_createtable(L, -3, 0);
    }
    // The entries are laid out flat as r, g, b: a count of 2 gives 6 items.
    lua_createtable(L, static_cast<int>(count * 3), 0);
    int key = 1;
    for (lua_Integer i = 0; i < count; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            // Entries past num_palette read as 0: with 2 real entries and a count of 4, keys 7 to
            // 12 are 0.
            uint8_t value =
                i < pic.num_palette ? scale_channel(pic.palette[size_t(i) * 3 + channel], bits) : 0;
            lua_pushinteger(L, value);
            lua_rawseti(L, -2, key++);
        }
    }
}

// Arguments ----------------------------------------------------------------

// An optional field of the table at `arg`.
lua_Integer int_field(lua_State* L, int arg, const char* key, lua_Integer fallback)
{
    // lua_isnumber also accepts numeric strings, so "8" reads as 8; a non-number raises an error
    // naming the table's argument.
    lua_getfield(L, arg, key);
    lua_Integer value = fallback;
    if (!lua_isnil(L, -1)) {
        if (!lua_isnumber(L, -1))
            luaL_argerror(L, arg,
                          lua_pushfstring(L, "field '%s' must be a number, got %s", key,
                                          luaL_typename(L, -1)));
        value = lua_tointeger(L, -1);
    }
    lua_pop(L, 1);
    return value;
}

// A nil field takes the fallback; any other value follows Lua truthiness, so 0 counts as true.
bool bool_field(lua_State* L, int arg, const char* key, bool fallback)
{
    lua_getfield(L, arg, key);
    bool value = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

std::string string_field(lua_State* L, int arg, const char* key, const char* fallback)
{
    lua_getfield(L, arg, key);
    // Numbers pass lua_isstring and are converted, so a prefix given as 0 reads as "0".
    std::string value = fallback;
    if (!lua_isnil(L, -1)) {
        if (!lua_isstring(L, -1))
            luaL_argerror(L, arg,
                          lua_pushfstring(L, "field '%s' must be a string, got %s", key,
                                          luaL_typename(L, -1)));
        size_t length;
        const char* text = lua_tolstring(L, -1, &length);
        value.assign(text, length);
    }
    lua_pop(L, 1);
    return value;
}

// An optional string field of the table at `arg`, not copied: the value
// stays pushed, and the view valid, until the caller pops it.
std::string_view pushed_string_field(lua_State* L, int arg, const char* key)
{
    // A nil value is left pushed as well, so the caller's stack grows by one either way.
    lua_getfield(L, arg, key);
    if (lua_isnil(L, -1))
        return {};
    if (!lua_isstring(L, -1))
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "field '%s' must be a string, got %s", key, luaL_typename(L, -1)));
    size_t length;
    const char* text = lua_tolstring(L, -1, &length);
    return {text, length};
}

// Raises with the bounds in the message; otherwise it returns the value unchanged.
lua_Integer check_range(lua_State* L, int arg, lua_Integer low, lua_Integer high)
{
    lua_Integer value = luaL_checkinteger(L, arg);
    if (value < low || value > high)
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "must be between %f and %f", lua_Number(low), lua_Number(high)));
    return value;
}

// An optional rectangle x, y, width, height from `arg` on; the whole
// picture when absent.
rect opt_rect(lua_State* L, int arg, const picture& pic)
{
    // A nil or absent first argument means the whole picture; otherwise all four numbers are
    // required.
    if (lua_isnoneornil(L, arg))
        return whole(pic);
    rect r;
    // x may equal the width, which gives an empty rectangle at the edge; the width is then limited
    // to what remains, so x 300 on a 320-wide picture allows at most 20.
    r.x = uint32_t(check_range(L, arg, 0, pic.width));
    r.y = uint32_t(check_range(L, arg + 1, 0, pic.height));
    r.width = uint32_t(check_range(L, arg + 2, 0, pic.width - r.x));
    r.height = uint32_t(check_range(L, arg + 3, 0, pic.height - r.y));
    return r;
}

// The run's picture and the tile state of make_tiles ------------------------

struct session {
    // The picture the driver published. Kept out of the engine: a script can
    // reach and rewrite anything inside it, the registry included.
    std::shared_ptr<picture> published;
    // What make_tiles left: replaced, never merged, by each call.
    int64_t tile_size = 0; // 0 until tiles are made
    // Built by the last make_tiles that succeeded; get_tile reads it.
    std::shared_ptr<tile_set> tiles;
    // The map of that same call; get_map reads it.
    std::shared_ptr<tile_map> map;
};

// A single session for the whole program; publish_picture resets it.
session current;

// The picture the image functions work on: raises an engine error unless the
// global img is exactly the published picture's handle.
picture& check_image(lua_State* L)
{
    // img is read afresh on every call, because a script may reassign it at any time.
    lua_getglobal(L, "img");
    handle<picture>* h = to_handle<picture>(L, -1, picture_type);
    lua_pop(L, 1);
    // The pointers are compared, so a handle to any other picture fails, even one loaded from the
    // same file.
    if (!current.published || !h || h->object != current.published)
        luaL_error(L, "no picture loaded: img is not the picture given on the command line");
    return *current.published;
}

// A zero tile size means make_tiles has not succeeded since the last publish_picture.
void check_tiles(lua_State* L)
{
    if (current.tile_size == 0)
        luaL_error(L, "no tiles: call make_tiles first");
}

// The twelve documented functions --------------------------------------------

int make_tiles(lua_State* L)
{
    // merge is false unless a truthy second argument is given, unlike tilvert.tileset, whose merge
    // defaults to true.
    lua_Integer s = luaL_checkinteger(L, 1);
    bool merge = lua_toboolean(L, 2);
    luaL_argcheck(L, s >= 1, 1, "tile size must be at least 1");
    // The picture is checked only after the arguments; below, a size such as 2^40 is clamped to
    // 4294967295.
    picture& pic = check_image(L);
    // A side beyond the picture cuts no tile, whatever its value.
    const uint32_t side = uint32_t(std::min<lua_Integer>(s, lua_Integer(UINT32_MAX)));
    uint32_t count = 0;
    // The session changes only once both the set and the map are built, so a thrown error leaves
    // the previous tiles in place.
    guarded(L, [&] {
        tile_rules rules;
        rules.merge = merge;
        auto set = std::make_shared<tile_set>(make_tile_set(side, rules));
        auto map = std::make_shared<tile_map>(add_tiles(*set, pic, whole(pic)));
        // The unclamped size is stored, and get_mapsize reads it.
        current.tile_size = s;
        current.tiles = std::move(set);
        current.map = std::move(map);
        count = current.tiles->count;
    });
    lua_pushnumber(L, count);
    return 1;
}

// Tile numbers are 1-based here and are passed on as n - 1.
int get_tile(lua_State* L)
{
    lua_Integer n = luaL_checkinteger(L, 1);
    check_image(L);
    check_tiles(L);
    const tile_set& set = *current.tiles;
    // This is checked before the range, so an empty set gives a clearer message.
    if (set.count == 0)
        luaL_argerror(L, 1, "no tile to get: make_tiles found no whole tile");
    if (n < 1 || n > lua_Integer(set.count))
        luaL_argerror(
            L, 1,
            lua_pushfstring(L, "tile number must be between 1 and %f", lua_Number(set.count)));
    // The square is computed in size_t; side 16 gives 256 items.
    const size_t count = size_t(set.side) * set.side;
    if (count > size_t(max_table_items))
        luaL_error(L, "tile of %f x %f pixels is too large for a table", lua_Number(set.side),
                   lua_Number(set.side));
    push_bytes_table(L, tile_pixels(set, uint32_t(n - 1)), count);
    return 1;
}

int get_map(lua_State* L)
{
    check_image(L);
    check_tiles(L);
    // make_tiles keeps the map within max_table_items cells, so the count fits.
    const tile_map& map = *current.map;
    // Each cell becomes {tile, hflip, vflip}, in map order.
    lua_createtable(L, static_cast<int>(map.size()), 0);
    for (size_t k = 0; k < map.size(); ++k) {
        lua_createtable(L, 3, 0);
        lua_pushnumber(L, map.tile[k]);
        lua_rawseti(L, -2, 1);
        // Bit 0 of the flip byte is the left-right flip.
        lua_pushinteger(L, map.flip[k] & 1);
        lua_rawseti(L, -2, 2);
        // Everything above bit 0 is shifted down, so a flip byte of 3 gives 1 in both places.
        lua_pushinteger(L, map.flip[k] >> 1);
        lua_rawseti(L, -2, 3);
        // Stores the cell's table at k + 1, which also pops it.
        lua_rawseti(L, -2, int(k + 1));
    }
    return 1;
}

int get_mapsize(lua_State* L)
{
    picture& pic = check_image(L);
    check_tiles(L);
    // In 64 bits: width x height alone can pass 32 bits. A side beyond 2^32 - 1
    // has a square larger than any picture.
    const uint64_t side = static_cast<uint64_t>(current.tile_size);
    // The count comes from the whole area, not from each side: 320 x 200 with side 8 gives 64000 /
    // 64 = 1000, and 100 x 100 gives 10000 / 64 = 156.
    const uint64_t area = uint64_t(pic.width) * pic.height;
    // Below the cap, side x side is at most about 2^64 and cannot wrap.
    const uint64_t size = side > UINT32_MAX ? 0 : area / (side * side);
    lua_pushnumber(L, static_cast<lua_Number>(size));
    return 1;
}

int get_palette(lua_State* L)
{
    lua_Integer count = luaL_checkinteger(L, 1);
    // `bits` is read only when a second argument exists; an explicit nil is rejected by
    // luaL_checkinteger.
    lua_Integer bits = lua_gettop(L) >= 2 ? luaL_checkinteger(L, 2) : 8;
    // check_image runs after both arguments are read, so argument errors take priority.
    push_palette(L, check_image(L), count, bits);
    return 1;
}

int get_filename(lua_State* L)
{
    push_string(L, check_image(L).filename);
    return 1;
}

int get_width(lua_State* L)
{
    lua_pushnumber(L, check_image(L).width);
    return 1;
}

int get_height(lua_State* L)
{
    lua_pushnumber(L, check_image(L).height);
    return 1;
}

// Only the low 32 bits of an argument count, as a two's-complement value.
uint32_t check_bits(lua_State* L, int arg)
{
    // -1 becomes 0xFFFFFFFF, and 2^32 + 5 becomes 5.
    return static_cast<uint32_t>(luaL_checkinteger(L, arg));
}

// The value is read as signed, so 0x80000000 is returned as -2147483648.
void push_bits(lua_State* L, uint32_t value)
{
    lua_pushnumber(L, static_cast<int32_t>(value));
}

// Any argument count other than 2 returns nothing, not an error.
int bitshift(lua_State* L)
{
    if (lua_gettop(L) != 2)
        return 0;
    uint32_t value = check_bits(L, 1);
    // Only the low five bits count: 33 shifts by 1, and -1 shifts left by 31, never right.
    uint32_t count = check_bits(L, 2) & 31;
    // Bits shifted past bit 31 are lost; bitshift(1, 31) gives -2147483648.
    push_bits(L, value << count);
    return 1;
}

// Combines every argument from first to last; with none, the identity is returned as it stands.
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
    // bitor() with no arguments gives 0.
    return fold(L, 0, [](uint32_t a, uint32_t b) { return a | b; });
}

int bitand_(lua_State* L)
{
    // The identity has all bits set, so bitand() gives -1.
    return fold(L, UINT32_MAX, [](uint32_t a, uint32_t b) { return a & b; });
}

int bitxor_(lua_State* L)
{
    // bitxor() gives 0; an odd number of equal arguments returns that value.
    return fold(L, 0, [](uint32_t a, uint32_t b) { return a ^ b; });
}

// The tilvert library --------------------------------------------------------

int load_picture(lua_State* L)
{
    // The second load_png argument is whether `palettes` is declared, which the load needs to know
    // before preparing.
    const char* path = luaL_checkstring(L, 1);
    load_result result = load_png(path, palettes_declared(L));
    // Warnings are printed even when loading then fails.
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "libpng warning: %s\n", warning.c_str());
    if (result.pic) {
        // Preparation runs only when a picture came back, and its errors take priority over a load
        // failure.
        std::vector<std::string> errors = prepare_declared(L, result, path);
        if (!errors.empty()) {
            std::string text = path;
            for (const std::string& e : errors)
                text += (&e == &errors.front() ? ": " : "; ") + e;
            return luaL_error(L, "%s", text.c_str());
        }
    }
    // A failure that still left a picture is reported only after preparation succeeded.
    if (result.failure != load_failure::none)
        return luaL_error(L, "%s: %s", path, describe(result).c_str());
    push_handle(L, std::shared_ptr<picture>(std::move(result.pic)), picture_type);
    return 1;
}

// Without a table, the side is 8 and the rules keep their defaults.
int new_tileset(lua_State* L)
{
    tile_rules rules;
    lua_Integer side = 8;
    if (!lua_isnoneornil(L, 1)) {
        luaL_checktype(L, 1, LUA_TTABLE);
        side = int_field(L, 1, "side", 8);
        rules.merge = bool_field(L, 1, "merge", true);
        rules.flips = bool_field(L, 1, "flips", true);
        rules.colour_bits = int(int_field(L, 1, "colour_bits", 8));
        rules.lines = int(int_field(L, 1, "lines", 1));
        rules.transparent_zero = bool_field(L, 1, "transparent_zero", false);
        // The fields are validated only after all of them have been read, so a type error wins
        // over a range error.
        if (side < 1 || side > 4096)
            luaL_argerror(L, 1, "field 'side' must be between 1 and 4096");
        if (rules.colour_bits < 1 || rules.colour_bits > 8)
            luaL_argerror(L, 1, "field 'colour_bits' must be between 1 and 8");
        if (rules.lines < 1 || rules.lines > 256)
            luaL_argerror(L, 1, "field 'lines' must be between 1 and 256");
    }
    // Building the set and pushing its handle both happen inside guarded, so an allocation failure
    // becomes an engine error.
    guarded(L, [&] {
        auto set = std::make_shared<tile_set>(make_tile_set(uint32_t(side), rules));
        push_handle(L, std::move(set), tileset_type);
    });
    return 1;
}

int bytes_from_table(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    // size defaults to 1; big_endian follows the truthiness of the third argument.
    const lua_Integer size = luaL_optinteger(L, 2, 1);
    const bool big_endian = lua_toboolean(L, 3);
    luaL_argcheck(L, size == 1 || size == 2 || size == 4, 2, "size must be 1, 2 or 4");
    // lua_objlen gives the array border, so items after a nil hole are ignored.
    const size_t count = lua_objlen(L, 1);
    std::string out;
    guarded(L, [&] { out.reserve(count * size_t(size)); });
    for (size_t i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, int(i));
        if (!lua_isnumber(L, -1))
            luaL_argerror(
                L, 1,
                lua_pushfstring(L, "item %d is %s, not a number", int(i), luaL_typename(L, -1)));
        // The integer goes through int64 to uint64, so a negative item keeps its two's-complement
        // bits.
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
    // left_high is true when the third argument is absent or nil.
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
    // The planes are read first, so their type error is the one reported.
    const lua_Integer planes = luaL_checkinteger(L, planes_arg);
    luaL_checktype(L, places_arg, LUA_TTABLE);
    std::vector<uint32_t> places;
    const size_t count = lua_objlen(L, places_arg);
    // At most 64 places are read; a longer table yields 65 entries, so check_places sees too many
    // without every item being read.
    for (size_t i = 1; i <= count && i <= 64; ++i) {
        lua_rawgeti(L, places_arg, int(i));
        // A non-number item reads as 0.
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
    // Each tile is 64 colour bytes, so 128 bytes make 2 tiles.
    luaL_argcheck(L, length % 64 == 0, 1, "planar tiles are 8x8: 64 colours each");
    const std::vector<uint32_t> places = check_places_arg(L, 2, 3);
    std::string out;
    guarded(L, [&] {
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
    // Without a table, the style keeps its defaults, which the size and length checks below still
    // see.
    hex_style style;
    if (!lua_isnoneornil(L, 2)) {
        luaL_checktype(L, 2, LUA_TTABLE);
        style.size = int(int_field(L, 2, "size", 1));
        style.big_endian = bool_field(L, 2, "big_endian", false);
        style.prefix = string_field(L, 2, "prefix", "0x");
        style.digits = int(int_field(L, 2, "digits", 0));
        style.separator = string_field(L, 2, "separator", ",");
        const lua_Integer per_line = int_field(L, 2, "per_line", 16);
        const lua_Integer group = int_field(L, 2, "group", 0);
        if (style.digits < 0 || style.digits > 16)
            luaL_argerror(L, 2, "field 'digits' must be between 0 and 16");
        // `group` may be 0, but `per_line` must be at least 1.
        if (per_line < 1 || group < 0)
            luaL_argerror(L, 2, "fields 'per_line' and 'group' must be positive");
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
    // The data must be whole values: 6 bytes with size 4 are refused.
    luaL_argcheck(L, length % size_t(style.size) == 0, 1, "length is no whole number of values");
    std::string out;
    guarded(L, [&] { out = hex_text(reinterpret_cast<const uint8_t*>(data), length, style); });
    push_string(L, out);
    return 1;
}

// Picture methods ------------------------------------------------------------

int picture_width(lua_State* L)
{
    // Picture methods take the handle as argument 1, so they work with either `pic:width()` or
    // `pic.width(pic)`.
    lua_pushnumber(L, check_picture(L, 1).width);
    return 1;
}

int picture_height(lua_State* L)
{
    lua_pushnumber(L, check_picture(L, 1).height);
    return 1;
}

int picture_filename(lua_State* L)
{
    push_string(L, check_picture(L, 1).filename);
    return 1;
}

int picture_depth(lua_State* L)
{
    lua_pushinteger(L, check_picture(L, 1).bit_depth);
    return 1;
}

int picture_colours(lua_State* L)
{
    lua_pushinteger(L, check_picture(L, 1).num_palette);
    return 1;
}

// The palette's own entries only: its real length is #result / 3.
int picture_palette(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    lua_Integer bits = luaL_optinteger(L, 2, 8);
    push_palette(L, pic, pic.num_palette, bits);
    return 1;
}

int picture_pixel(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    // A zero-sized side gives an empty range, so every coordinate is refused.
    lua_Integer x = check_range(L, 2, 0, lua_Integer(pic.width) - 1);
    lua_Integer y = check_range(L, 3, 0, lua_Integer(pic.height) - 1);
    lua_pushinteger(L, pic.row(uint32_t(y))[x]);
    return 1;
}

// The indices of a rectangle, row after row, as one string.
int picture_pixels(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    rect r = opt_rect(L, 2, pic);
    std::string out;
    guarded(L, [&] {
        // The reservation is guarded; for example, a 4 x 3 rectangle gives 12 bytes, row after
        // row.
        out.reserve(size_t(r.width) * r.height);
        for (uint32_t y = 0; y < r.height; ++y)
            out.append(reinterpret_cast<const char*>(pic.row(r.y + y) + r.x), r.width);
    });
    push_string(L, out);
    return 1;
}

int picture_row(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    lua_Integer y = check_range(L, 2, 0, lua_Integer(pic.height) - 1);
    // Exactly `width` bytes of row y, zero bytes included.
    lua_pushlstring(L, reinterpret_cast<const char*>(pic.row(uint32_t(y))), pic.width);
    return 1;
}

// Tile set methods -------------------------------------------------------------

int tileset_add(lua_State* L)
{
    // add_tiles grows this set in place; the map returned is a new handle.
    tile_set& set = check_tileset(L, 1);
    // The picture is held as a shared pointer for the whole call.
    std::shared_ptr<picture> pic = check_shared<picture>(L, 2, picture_type);
    // The optional rectangle starts at argument 3.
    rect area = opt_rect(L, 3, *pic);
    guarded(L, [&] {
        auto map = std::make_shared<tile_map>(add_tiles(set, *pic, area));
        push_handle(L, std::move(map), map_type);
    });
    return 1;
}

int tileset_count(lua_State* L)
{
    lua_pushnumber(L, check_tileset(L, 1).count);
    return 1;
}

int tileset_side(lua_State* L)
{
    lua_pushnumber(L, check_tileset(L, 1).side);
    return 1;
}

uint32_t check_tile_number(lua_State* L, int arg, const tile_set& set)
{
    // The number is 1-based for scripts and 0-based on return.
    lua_Integer n = luaL_checkinteger(L, arg);
    if (n < 1 || n > lua_Integer(set.count))
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "tile number must be between 1 and %f", lua_Number(set.count)));
    return uint32_t(n - 1);
}

int tileset_tile(lua_State* L)
{
    const tile_set& set = check_tileset(L, 1);
    uint32_t n = check_tile_number(L, 2, set);
    // side x side bytes, refused by push_bytes_table when over the table limit.
    push_bytes_table(L, tile_pixels(set, n), size_t(set.side) * set.side);
    return 1;
}

// The colours of tiles first to first + count - 1 (all by default), one
// tile after another, as one string.
int tileset_pixels(lua_State* L)
{
    const tile_set& set = check_tileset(L, 1);
    const lua_Integer first = luaL_optinteger(L, 2, 1);
    // `first` may be one past the last tile, which gives an empty string: with 10 tiles, first 11
    // is accepted.
    if (first < 1 || first > lua_Integer(set.count) + 1)
        luaL_argerror(L, 2, "first tile out of range");
    // The count defaults to the rest: first 3 of 10 gives 8 tiles.
    const lua_Integer count = luaL_optinteger(L, 3, lua_Integer(set.count) - first + 1);
    if (count < 0 || count > lua_Integer(set.count) - first + 1)
        luaL_argerror(L, 3, "tile count out of range");
    const size_t n = size_t(set.side) * set.side;
    // Tiles are stored back to back: with side 8, first 3 starts at byte 128, and a count of 2
    // takes 128 bytes.
    lua_pushlstring(L, reinterpret_cast<const char*>(set.pixels.data()) + size_t(first - 1) * n,
                    size_t(count) * n);
    return 1;
}

int tileset_checksums(lua_State* L)
{
    const tile_set& set = check_tileset(L, 1);
    uint32_t n = check_tile_number(L, 2, set);
    // tile_checksums fills four values, pushed as four results.
    uint32_t sums[4];
    guarded(L, [&] { tile_checksums(set, n, sums); });
    for (uint32_t sum : sums)
        lua_pushnumber(L, sum);
    return 4;
}

// Map methods -------------------------------------------------------------------

int map_width(lua_State* L)
{
    // Columns and rows are the map's size in cells.
    lua_pushnumber(L, check_map(L, 1).columns);
    return 1;
}

int map_height(lua_State* L)
{
    lua_pushnumber(L, check_map(L, 1).rows);
    return 1;
}

int map_size(lua_State* L)
{
    lua_pushnumber(L, lua_Number(check_map(L, 1).size()));
    return 1;
}

// One cell: its tile number (from 0), left-right flip, top-bottom flip and
// palette line; the first disagreeing line, if any, comes fifth.
int map_cell(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    // Cells are numbered from 1, row after row.
    lua_Integer k = check_range(L, 2, 1, lua_Integer(map.size()));
    const size_t i = size_t(k - 1);
    lua_pushnumber(L, map.tile[i]);
    lua_pushinteger(L, map.flip[i] & 1);
    lua_pushinteger(L, map.flip[i] >> 1);
    lua_pushinteger(L, map.line[i]);
    // The no_line marker becomes nil, so the fifth result is nil when every line agrees.
    if (map.other_line[i] == no_line)
        lua_pushnil(L);
    else
        lua_pushinteger(L, map.other_line[i]);
    return 5;
}

int map_tiles(lua_State* L)
{
    push_array(L, check_map(L, 1).tile);
    return 1;
}

// `bit` picks the flag: 0 for hflips and 1 for vflips, as registered.
template <int bit> int map_flips(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    check_table_length(L, map.size());
    lua_createtable(L, int(map.size()), 0);
    for (size_t k = 0; k < map.size(); ++k) {
        lua_pushinteger(L, (map.flip[k] >> bit) & 1);
        lua_rawseti(L, -2, int(k + 1));
    }
    return 1;
}

int map_lines(lua_State* L)
{
    push_array(L, check_map(L, 1).line);
    return 1;
}

// Per cell the first line that disagrees with the cell's line, or -1.
int map_other_lines(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    check_table_length(L, map.size());
    lua_createtable(L, int(map.size()), 0);
    for (size_t k = 0; k < map.size(); ++k) {
        // Here the marker becomes -1, since a nil would end the array at that point.
        lua_pushinteger(L, map.other_line[k] == no_line ? -1 : map.other_line[k]);
        lua_rawseti(L, -2, int(k + 1));
    }
    return 1;
}

int map_max_indices(lua_State* L)
{
    push_array(L, check_map(L, 1).max_index);
    return 1;
}

int map_encode(lua_State* L)
{
    const tile_map& map = check_map(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    entry_style style;
    // All fields are read before the checks; the size defaults to 2.
    style.size = int(int_field(L, 2, "size", 2));
    style.big_endian = bool_field(L, 2, "big_endian", false);
    style.tile = int_field(L, 2, "tile", 1);
    style.base = int_field(L, 2, "base", 0);
    style.tile_modulo = int_field(L, 2, "tile_modulo", 0);
    style.hflip = int_field(L, 2, "hflip", 0);
    style.vflip = int_field(L, 2, "vflip", 0);
    style.line = int_field(L, 2, "line", 0);
    style.add = int_field(L, 2, "add", 0);
    luaL_argcheck(L, style.size == 1 || style.size == 2 || style.size == 4, 2,
                  "field 'size' must be 1, 2 or 4");
    // Only tile_modulo has its sign checked here; the other factors are passed on as read.
    luaL_argcheck(L, style.tile_modulo >= 0, 2, "field 'tile_modulo' must not be negative");
    std::string out;
    guarded(L, [&] { out = encode_entries(map, style); });
    push_string(L, out);
    return 1;
}

// Decoders and drawing, for previews --------------------------------------------

int decode_packed_tiles(lua_State* L)
{
    size_t length;
    const char* bytes = luaL_checklstring(L, 1, &length);
    const lua_Integer bits = luaL_optinteger(L, 2, 4);
    const bool left_high = lua_isnoneornil(L, 3) ? true : lua_toboolean(L, 3);
    luaL_argcheck(L, bits == 1 || bits == 2 || bits == 4 || bits == 8, 2,
                  "bits per pixel must be 1, 2, 4 or 8");
    std::string out;
    guarded(L, [&] {
        out = decode_packed(reinterpret_cast<const uint8_t*>(bytes), length, int(bits), left_high);
    });
    push_string(L, out);
    return 1;
}

int decode_planar_tiles(lua_State* L)
{
    size_t length;
    const char* bytes = luaL_checklstring(L, 1, &length);
    std::vector<uint32_t> places = check_places_arg(L, 2, 3);
    const size_t tile_bytes = places.size();
    luaL_argcheck(L, length % tile_bytes == 0, 1, "length is no whole number of tiles");
    std::string out;
    guarded(L, [&] {
        out = decode_planar(reinterpret_cast<const uint8_t*>(bytes), length / tile_bytes,
                            int(tile_bytes / 8), places);
    });
    push_string(L, out);
    return 1;
}

int reorder(lua_State* L)
{
    size_t length;
    const char* entries = luaL_checklstring(L, 1, &length);
    const lua_Integer size = luaL_checkinteger(L, 2);
    const lua_Integer columns = check_range(L, 3, 0, UINT32_MAX);
    const lua_Integer rows = check_range(L, 4, 0, UINT32_MAX);
    const char* order = luaL_checkstring(L, 5);
    luaL_argcheck(L, size == 1 || size == 2 || size == 4, 2, "size must be 1, 2 or 4");
    std::string out;
    guarded(L, [&] {
        out = reorder_entries(std::string(entries, length), int(size), uint32_t(columns),
                              uint32_t(rows), order);
    });
    push_string(L, out);
    return 1;
}

// Per cell values from the array field `key` of the table at `arg`.
template <class Set> void cell_field(lua_State* L, int arg, const char* key, size_t count, Set set)
{
    lua_getfield(L, arg, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    if (!lua_istable(L, -1) || lua_objlen(L, -1) != count)
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "field '%s' must be a table of %f values", key, lua_Number(count)));
    for (size_t k = 0; k < count; ++k) {
        lua_rawgeti(L, -1, int(k + 1));
        set(k, lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// The tiles' format from the field `format` of the table at `arg`:
// {bits =, left_high =} or {planes =, places =}; absent, a colour a byte.
tile_format check_tile_format(lua_State* L, int arg)
{
    tile_format f;
    lua_getfield(L, arg, "format");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return f;
    }
    if (!lua_istable(L, -1))
        luaL_argerror(L, arg, "field 'format' must be a table");
    const int format = lua_gettop(L);
    lua_getfield(L, format, "planes");
    lua_getfield(L, format, "places");
    if (!lua_isnil(L, -2)) {
        const int planes = lua_gettop(L) - 1;
        if (!lua_isnumber(L, planes) || !lua_istable(L, planes + 1))
            luaL_argerror(L, arg, "format needs planes (a number) and places (a table)");
        f.places = check_places_arg(L, planes, planes + 1);
        f.planes = int(lua_tointeger(L, planes));
    } else {
        const lua_Integer bits = int_field(L, format, "bits", 8);
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
            luaL_argerror(L, arg, "format's bits per pixel must be 1, 2, 4 or 8");
        f.bits = int(bits);
        f.left_high = bool_field(L, format, "left_high", true);
    }
    lua_settop(L, format - 1);
    return f;
}

// Applies each of the map entry tables in the field `maps` of the table at
// `arg` to the cells, in order.
void apply_maps(lua_State* L, int arg, std::vector<shown_cell>& cells)
{
    lua_getfield(L, arg, "maps");
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    if (!lua_istable(L, -1))
        luaL_argerror(L, arg, "field 'maps' must be a table of map entry tables");
    const int maps = lua_gettop(L);
    const size_t count = lua_objlen(L, maps);
    for (size_t i = 1; i <= count; ++i) {
        lua_rawgeti(L, maps, int(i));
        if (!lua_istable(L, -1))
            luaL_argerror(L, arg, "field 'maps' must be a table of map entry tables");
        const int entry = lua_gettop(L);
        map_entries map;
        map.size = int(int_field(L, entry, "size", 2));
        map.big_endian = bool_field(L, entry, "big_endian", false);
        const lua_Integer factors[] = {
            int_field(L, entry, "tile", 1),  int_field(L, entry, "tile_modulo", 0),
            int_field(L, entry, "hflip", 0), int_field(L, entry, "vflip", 0),
            int_field(L, entry, "line", 0),  int_field(L, entry, "lines", 0)};
        for (lua_Integer factor : factors)
            if (factor < 0 || factor > lua_Integer(UINT32_MAX))
                luaL_argerror(L, arg, "a map's factors must be between 0 and 4294967295");
        map.tile = uint64_t(factors[0]);
        map.tile_modulo = uint64_t(factors[1]);
        map.hflip = uint64_t(factors[2]);
        map.vflip = uint64_t(factors[3]);
        map.line = uint64_t(factors[4]);
        map.lines = uint64_t(factors[5]);
        map.base = int_field(L, entry, "base", 0);
        map.data = pushed_string_field(L, entry, "data");
        guarded(L, [&] { apply_map(map, cells); });
        lua_settop(L, maps);
    }
    lua_pop(L, 1);
}

// The screen described by the table at `arg` (see draw). The strings it
// views stay pushed above `arg` until the caller returns.
screen check_screen(lua_State* L, int arg)
{
    luaL_checktype(L, arg, LUA_TTABLE);
    screen s;
    s.tiles = pushed_string_field(L, arg, "tiles");
    s.palette = pushed_string_field(L, arg, "palette");
    const lua_Integer side = int_field(L, arg, "side", 8);
    const lua_Integer columns = int_field(L, arg, "columns", 0);
    const lua_Integer rows = int_field(L, arg, "rows", 0);
    const lua_Integer line_colours = int_field(L, arg, "colours", 16);
    const lua_Integer gap = int_field(L, arg, "gap", 0);
    s.transparent_zero = bool_field(L, arg, "transparent_zero", false);
    if (side < 1 || side > 4096 || columns < 0 || rows < 0 || columns > 1000000 || rows > 1000000 ||
        line_colours < 1 || line_colours > 256 || gap < 0 || gap > 16)
        luaL_argerror(L, arg, "side, columns, rows, colours or gap out of range");
    s.side = uint32_t(side);
    s.columns = uint32_t(columns);
    s.rows = uint32_t(rows);
    s.line_colours = uint32_t(line_colours);
    s.gap = uint32_t(gap);
    s.format = check_tile_format(L, arg);
    const size_t count = size_t(columns) * size_t(rows);
    check_table_length(L, count);
    guarded(L, [&] { s.cells.resize(count); });
    apply_maps(L, arg, s.cells);
    cell_field(L, arg, "tile", count, [&](size_t k, lua_Integer v) {
        s.cells[k].tile = v < 0 || v > lua_Integer(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
    });
    cell_field(L, arg, "hflip", count, [&](size_t k, lua_Integer v) {
        s.cells[k].flip = uint8_t((s.cells[k].flip & ~1) | (v != 0 ? 1 : 0));
    });
    cell_field(L, arg, "vflip", count, [&](size_t k, lua_Integer v) {
        s.cells[k].flip = uint8_t((s.cells[k].flip & ~2) | (v != 0 ? 2 : 0));
    });
    cell_field(L, arg, "line", count, [&](size_t k, lua_Integer v) {
        s.cells[k].line = v < 0 || v > 255 ? 255 : uint32_t(v);
    });
    return s;
}

// Pixels across `cells` cells of the screen.
uint64_t extent(const screen& s, uint32_t cells)
{
    return cells ? uint64_t(cells) * s.side + uint64_t(cells - 1) * s.gap : 0;
}

void push_extent(lua_State* L, const screen& s)
{
    lua_pushnumber(L, lua_Number(extent(s, s.columns)));
    lua_pushnumber(L, lua_Number(extent(s, s.rows)));
}

// draw{tiles =, format =, side =, columns =, rows =, maps =, tile =, hflip =,
// vflip =, line =, palette =, colours =, transparent_zero =, gap =} -> RGB
// string, width, height
int draw(lua_State* L)
{
    const screen s = check_screen(L, 1);
    std::string out;
    guarded(L, [&] { out = draw_screen(s); });
    push_string(L, out);
    push_extent(L, s);
    return 3;
}

// write_screen(path, {as draw takes}) -> width, height: the screen written as
// a PNG, paletted when it shows at most 256 entries; its pixels never become
// a Lua string.
int write_screen(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const screen s = check_screen(L, 2);
    guarded(L, [&] {
        shown_palette palette;
        if (!palette_shown(s, palette)) {
            const std::string pixels = draw_screen(s);
            png_output picture;
            // Both fit: drawing checked the screen's size.
            picture.width = uint32_t(extent(s, s.columns));
            picture.height = uint32_t(extent(s, s.rows));
            picture.pixels = pixels;
            save_png(path, picture);
            return;
        }
        // A cell row at a time: the screen is never held whole.
        png_bands picture;
        picture.width = uint32_t(extent(s, s.columns));
        picture.height = uint32_t(extent(s, s.rows));
        picture.band_rows = s.side + s.gap;
        picture.palette = palette.colours;
        picture.fill = [&](uint32_t first_row, uint32_t, uint8_t* out) {
            const uint32_t row = first_row / picture.band_rows;
            draw_cell_rows(s, palette, row, row + 1, out);
        };
        save_png_bands(path, picture);
    });
    push_extent(L, s);
    return 2;
}

// compress(format, data) -> the compressed stream
int compress_data(lua_State* L)
{
    const char* format = luaL_checkstring(L, 1);
    size_t length;
    const char* data = luaL_checklstring(L, 2, &length);
    if (!is_compress_format(format)) {
        std::string names;
        for (const std::string& name : compress_format_names())
            names += (names.empty() ? "" : ", ") + name;
        luaL_argerror(L, 1,
                      lua_pushfstring(L, "unknown format %s (use %s)", format, names.c_str()));
    }
    std::vector<uint8_t> packed;
    guarded(L, [&] { packed = compress(format, reinterpret_cast<const uint8_t*>(data), length); });
    lua_pushlstring(L, reinterpret_cast<const char*>(packed.data()), packed.size());
    return 1;
}

// cut_sprites(pic, x, y, w, h, {sizes = {{w, h}, ...}, one_size =, tile =,
// colours =, nodes =}) -> the pieces that cover the rectangle's pixels of a
// colour other than 0 (index % colours), as {x =, y =, w =, h =} from the
// rectangle's top-left, and whether that cut is proven minimal
int cut_sprites(lua_State* L)
{
    const picture& pic = check_picture(L, 1);
    rect area;
    area.x = uint32_t(check_range(L, 2, 0, pic.width));
    area.y = uint32_t(check_range(L, 3, 0, pic.height));
    area.width =
        uint32_t(check_range(L, 4, 0, std::min<lua_Integer>(pic.width - area.x, max_frame_side)));
    area.height =
        uint32_t(check_range(L, 5, 0, std::min<lua_Integer>(pic.height - area.y, max_frame_side)));
    luaL_checktype(L, 6, LUA_TTABLE);
    cut_rules rules;
    const lua_Integer side = int_field(L, 6, "tile", 8);
    const lua_Integer colours = int_field(L, 6, "colours", 16);
    // The node budget defaults to default_node_budget; 0 is accepted.
    const lua_Integer nodes = int_field(L, 6, "nodes", lua_Integer(default_node_budget));
    rules.one_size = bool_field(L, 6, "one_size", false);
    luaL_argcheck(L, side >= 1 && side <= 64, 6, "field 'tile' must be between 1 and 64");
    luaL_argcheck(L, colours >= 1 && colours <= 256, 6,
                  "field 'colours' must be between 1 and 256");
    luaL_argcheck(L, nodes >= 0, 6, "field 'nodes' must not be negative");
    rules.tile_side = uint32_t(side);
    rules.node_budget = uint64_t(nodes);
    // `sizes` is required: a missing field raises, so no default exists.
    lua_getfield(L, 6, "sizes");
    if (!lua_istable(L, -1))
        luaL_argerror(L, 6, "field 'sizes' must be a table of {width, height} pairs");
    const size_t count = lua_objlen(L, -1);
    // At most 65 sizes are read; more are ignored.
    for (size_t i = 1; i <= count && i <= 65; ++i) {
        lua_rawgeti(L, -1, int(i));
        lua_Integer w = 0, h = 0;
        // A non-table size, or a pair of non-numbers, leaves w and h at 0 and so is refused below.
        if (lua_istable(L, -1)) {
            lua_rawgeti(L, -1, 1);
            lua_rawgeti(L, -2, 2);
            if (lua_isnumber(L, -2) && lua_isnumber(L, -1)) {
                w = lua_tointeger(L, -2);
                h = lua_tointeger(L, -1);
            }
            lua_pop(L, 2);
        }
        if (w < 1 || w > 64 || h < 1 || h > 64)
            luaL_argerror(L, 6,
                          lua_pushfstring(L,
                                          "size %d of field 'sizes' must be {width, height}, "
                                          "each 1 to 64",
                                          int(i)));
        rules.sizes.push_back({uint32_t(w), uint32_t(h)});
        // Pops the pair's table; the `sizes` table is popped after the loop.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    frame_cut cut;
    guarded(L, [&] {
        // A mask of 1 for each pixel to cover, row-major over the rectangle.
        std::vector<uint8_t> opaque(size_t(area.width) * area.height);
        for (uint32_t y = 0; y < area.height; ++y) {
            const uint8_t* row = pic.row(area.y + y) + area.x;
            for (uint32_t x = 0; x < area.width; ++x)
                opaque[size_t(y) * area.width + x] = row[x] % colours != 0;
        }
        // The width is passed twice, as the mask's stride and as its width.
        cut = cut_frame(opaque.data(), area.width, area.width, area.height, rules);
    });
    // Each piece becomes {x, y, w, h}, relative to the rectangle's top-left.
    lua_createtable(L, int(cut.pieces.size()), 0);
    for (size_t i = 0; i < cut.pieces.size(); ++i) {
        const sprite_piece& p = cut.pieces[i];
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, lua_Number(p.x));
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, lua_Number(p.y));
        lua_setfield(L, -2, "y");
        lua_pushnumber(L, p.width);
        lua_setfield(L, -2, "w");
        lua_pushnumber(L, p.height);
        lua_setfield(L, -2, "h");
        lua_rawseti(L, -2, int(i + 1));
    }
    // The second result is cut_frame's `exact` flag.
    lua_pushboolean(L, cut.exact);
    return 2;
}

int is_directory(lua_State* L)
{
    struct stat info;
    // Any stat failure, a missing path for one, gives false rather than an error.
    lua_pushboolean(L, ::stat(luaL_checkstring(L, 1), &info) == 0 && S_ISDIR(info.st_mode));
    return 1;
}

// write_png(path, {width =, height =, pixels =, palette =}): paletted with a
// palette string (3 bytes per entry), else RGB.
int write_png(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    png_output picture;
    const lua_Integer width = int_field(L, 2, "width", 0);
    const lua_Integer height = int_field(L, 2, "height", 0);
    // The size is checked before the pixels are read.
    if (width < 1 || height < 1 || width > 1000000 || height > 1000000)
        luaL_argerror(L, 2, "fields 'width' and 'height' must be between 1 and 1000000");
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.pixels = pushed_string_field(L, 2, "pixels"); // not copied: previews are large
    // An empty palette string, which is the default, means an RGB picture.
    picture.palette = string_field(L, 2, "palette", "");
    guarded(L, [&] { save_png(path, picture); });
    return 0;
}

// Palettes that a script declares ----------------------------------------------

// The hardware colour of each distinct colour, through the declaration's
// `bits` (each channel's top bits) or its `colour` function.
std::string colour_keys_of(lua_State* L, int declaration, const std::vector<uint32_t>& colours,
                           colour_keys& keys)
{
    // Without a colour function, `bits` from 1 to 8 is required; a function, when present, is used
    // instead.
    const lua_Integer bits = int_field(L, declaration, "bits", 0);
    lua_getfield(L, declaration, "colour");
    // The field stays pushed during the loop and is popped at the end.
    const bool function = lua_isfunction(L, -1);
    if (!function && (bits < 1 || bits > 8)) {
        lua_pop(L, 1);
        return "the palettes declaration needs bits (1 to 8) or a colour function";
    }
    for (uint32_t rgb : colours) {
        if (!function) {
            const int drop = 8 - int(bits);
            // Each channel keeps its top `bits` bits: with 4 bits, 0xFF8040 becomes 0x0F0804.
            keys[rgb] = ((rgb >> 16 & 0xff) >> drop) << 16 | ((rgb >> 8 & 0xff) >> drop) << 8 |
                        (rgb & 0xff) >> drop;
            continue;
        }
        // The copy is what lua_pcall consumes, so the original stays for the next colour.
        lua_pushvalue(L, -1);
        lua_pushinteger(L, rgb >> 16 & 0xff);
        lua_pushinteger(L, rgb >> 8 & 0xff);
        lua_pushinteger(L, rgb & 0xff);
        // On failure, the message sits above the function, hence two pops.
        if (lua_pcall(L, 3, 1, 0) != 0) {
            std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
            lua_pop(L, 2);
            return "the palettes' colour function failed: " + message;
        }
        if (!lua_isnumber(L, -1)) {
            lua_pop(L, 2);
            return "the palettes' colour function must return a number";
        }
        // The result is truncated to 64 bits, then to its low 32.
        keys[rgb] = uint32_t(int64_t(lua_tonumber(L, -1)));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return {};
}

// Registration --------------------------------------------------------------------

// The documented functions, set as globals in this order.
const luaL_Reg global_functions[] = {
    {"make_tiles", make_tiles},   {"get_tile", get_tile},
    {"get_map", get_map},         {"get_mapsize", get_mapsize},
    {"get_palette", get_palette}, {"get_filename", get_filename},
    {"get_width", get_width},     {"get_height", get_height},
    {"bitshift", bitshift},       {"bitor", bitor_},
    {"bitand", bitand_},          {"bitxor", bitxor_},
    {nullptr, nullptr},
};

// Scripts see these under `tilvert` by the left-hand names, which differ from the C names:
// tilvert.tileset runs new_tileset.
const luaL_Reg library_functions[] = {
    {"load_picture", load_picture},
    {"tileset", new_tileset},
    {"bytes", bytes_from_table},
    {"packed", encode_packed_tiles},
    {"planar", encode_planar_tiles},
    {"hex", hex},
    {"unpacked", decode_packed_tiles},
    {"unplanar", decode_planar_tiles},
    {"reorder", reorder},
    {"draw", draw},
    {"write_screen", write_screen},
    {"cut_sprites", cut_sprites},
    {"write_png", write_png},
    {"is_directory", is_directory},
    {"compress", compress_data},
    {nullptr, nullptr},
};

// These become the __index table of picture handles.
const luaL_Reg picture_methods[] = {
    {"width", picture_width}, {"height", picture_height},   {"filename", picture_filename},
    {"depth", picture_depth}, {"colours", picture_colours}, {"palette", picture_palette},
    {"pixel", picture_pixel}, {"pixels", picture_pixels},   {"row", picture_row},
    {nullptr, nullptr},
};

// These become the __index table of tile set handles.
const luaL_Reg tileset_methods[] = {
    {"add", tileset_add},   {"count", tileset_count},   {"side", tileset_side},
    {"tile", tileset_tile}, {"pixels", tileset_pixels}, {"checksums", tileset_checksums},
    {nullptr, nullptr},
};

// hflips and vflips share one template, split by flip bit.
const luaL_Reg map_methods[] = {
    {"width", map_width},
    {"height", map_height},
    {"size", map_size},
    {"cell", map_cell},
    {"tiles", map_tiles},
    {"hflips", map_flips<0>},
    {"vflips", map_flips<1>},
    {"lines", map_lines},
    {"other_lines", map_other_lines},
    {"max_indices", map_max_indices},
    {"encode", map_encode},
    {nullptr, nullptr},
};

// Creates the metatable under `type` in the registry, gives it a methods table as __index, and
// gives it a __gc closure carrying the type name.
template <class T> void register_type(lua_State* L, const char* type, const luaL_Reg* methods)
{
    luaL_newmetatable(L, type);
    lua_newtable(L);
    // A null name makes luaL_register fill the table on top instead of a global.
    luaL_register(L, nullptr, methods);
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, type);
    lua_pushcclosure(L, collect_handle<T>, 1);
    lua_setfield(L, -2, "__gc");
    // Leaves the stack as it was; the metatable stays reachable through the registry.
    lua_pop(L, 1);
}

// package.preload[NAME] for each built-in module: require then runs its
// chunk, so scripts find the helpers wherever they are.
int load_embedded_module(lua_State* L)
{
    // The upvalue is the light userdata set by register_modules, pointing at one row of
    // embedded_modules.
    const embedded_script* row =
        static_cast<const embedded_script*>(lua_touserdata(L, lua_upvalueindex(1)));
    // The "=" prefix makes the engine show the name as given in error messages.
    std::string chunk_name = std::string("=") + row->name;
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(row->chunk), row->length,
                        chunk_name.c_str()) != 0)
        return lua_error(L);
    // The chunk receives require's first argument, the module name, and its single result becomes
    // the module.
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

void register_modules(lua_State* L)
{
    lua_getglobal(L, "package");
    // Without a `package` table there is nowhere to register the modules, and they are skipped.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "preload");
    // The loop ends at the row with a null name, and at once if `preload` is not a table.
    for (const embedded_script* row = embedded_modules; lua_istable(L, -1) && row->name; ++row) {
        // The cast is needed only because light userdata holds a non-const pointer.
        lua_pushlightuserdata(L, const_cast<embedded_script*>(row));
        lua_pushcclosure(L, load_embedded_module, 1);
        lua_setfield(L, -2, row->name);
    }
    // Pops `preload` and `package`.
    lua_pop(L, 2);
}

} // namespace

void register_functions(lua_State* L)
{
    // Each goes in as a global in table order.
    for (const luaL_Reg* f = global_functions; f->name; ++f)
        lua_register(L, f->name, f->func);
    register_type<picture>(L, picture_type, picture_methods);
    register_type<tile_set>(L, tileset_type, tileset_methods);
    register_type<tile_map>(L, map_type, map_methods);
    // luaL_register leaves the library table pushed, hence the pop that follows.
    luaL_register(L, "tilvert", library_functions);
    lua_pop(L, 1);
    // Modules come last, after the library they may use.
    register_modules(L);
}

bool palettes_declared(lua_State* L)
{
    // Any table counts as a declaration; any other value does not.
    lua_getglobal(L, "palettes");
    const bool declared = lua_istable(L, -1);
    lua_pop(L, 1);
    return declared;
}

namespace {

// The picture and the reasons carried through lua_cpcall, which takes one pointer and returns
// nothing.
struct packing_call {
    picture* pic;
    std::vector<std::string> errors;
};

std::vector<std::string> pack_by_declaration(lua_State* L, picture& pic);

// Runs inside lua_cpcall, with the packing_call as its light userdata argument.
int pack_protected(lua_State* L)
{
    auto* call = static_cast<packing_call*>(lua_touserdata(L, 1));
    call->errors = pack_by_declaration(L, *call->pic);
    return 0;
}

// Protected: a declaration of the wrong shape raises engine errors.
std::vector<std::string> pack_declared(lua_State* L, picture& pic)
{
    // An engine error raised while reading the declaration is caught here and becomes one reason
    // starting "palettes: ".
    packing_call call{&pic, {}};
    if (lua_cpcall(L, pack_protected, &call) != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
        return {"palettes: " + message};
    }
    return call.errors;
}

// The colours of a pinned palette: a palette file, or a truecolour PNG (a
// shared tile set, say) packed as converting it alone would pack it.
std::vector<uint32_t> pinned_colours(lua_State* L, int declaration,
                                     const palette_structure& structure, const std::string& file)
{
    // The extension is lower-cased, so ".PNG" and ".png" are treated alike.
    const size_t dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "png")
        return read_palette_file(file);
    // Loaded as load_picture loads under a declaration; a failure, or a paletted result, falls
    // back to reading a palette file.
    load_result loaded = load_png(file.c_str(), true);
    if (!loaded.pic || !loaded.pic->rgba)
        return read_palette_file(file);
    picture& source = *loaded.pic;
    colour_keys keys;
    std::string failure = colour_keys_of(L, declaration, picture_colours(source, structure), keys);
    if (!failure.empty())
        throw std::runtime_error(file + ": " + failure);
    // Packing rewrites `source`'s palette, which is then read from the first line on.
    packing_report report = pack_picture(source, structure, keys);
    if (!report.ok)
        throw std::runtime_error(file + ": " + report.errors.front());
    // first_line 1 with 16 colours skips 48 bytes.
    const size_t first = size_t(structure.first_line) * structure.line_colours * 3;
    std::vector<uint32_t> colours;
    for (size_t i = first; i + 2 < source.palette.size(); i += 3)
        colours.push_back(uint32_t(source.palette[i]) << 16 | uint32_t(source.palette[i + 1]) << 8 |
                          source.palette[i + 2]);
    return colours;
}

std::vector<std::string> pack_by_declaration(lua_State* L, picture& pic)
{
    // The entry height is restored on every path.
    const int top = lua_gettop(L);
    lua_getglobal(L, "palettes");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return {"png file isn't paletted"};
    }
    const int declaration = lua_gettop(L);
    palette_structure structure;
    // Unlike int_field, a non-number falls back to the default instead of raising, so lines = "x"
    // reads as 1.
    auto number = [&](const char* key, lua_Integer fallback) {
        lua_getfield(L, declaration, key);
        lua_Integer value = lua_isnumber(L, -1) ? lua_tointeger(L, -1) : fallback;
        lua_pop(L, 1);
        return value;
    };
    // nil takes the fallback; anything else follows truthiness.
    auto flag = [&](const char* key, bool fallback) {
        lua_getfield(L, declaration, key);
        bool value = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1);
        lua_pop(L, 1);
        return value;
    };
    structure.lines = int(std::clamp<lua_Integer>(number("lines", 1), 0, 257));
    structure.line_colours = int(std::clamp<lua_Integer>(number("colours", 16), 0, 257));
    structure.area = uint32_t(std::clamp<lua_Integer>(number("area", 8), 0, 257));
    structure.first_line = int(std::clamp<lua_Integer>(number("first_line", 0), -1, 257));
    structure.transparent_zero = flag("transparent_zero", true);
    structure.flips = flag("flips", true);

    // `file` still uses string_field, so a non-string raises, and pack_declared turns that into a
    // reason.
    const std::string file = string_field(L, declaration, "file", "");
    // A paletted picture keeps its indices, moved to the first line asked for.
    if (!pic.rgba && file.empty()) {
        lua_settop(L, top);
        // A first_line of 0 leaves a paletted picture untouched.
        if (structure.first_line == 0)
            return {};
        return shift_lines(pic, structure).errors;
    }

    std::vector<std::string> errors;
    std::vector<uint32_t> colours, pinned;
    colour_keys keys;
    std::string failure;
    try {
        colours = picture_colours(pic, structure);
        if (!file.empty()) {
            pinned = pinned_colours(L, declaration, structure, file);
            // Pinned colours follow the picture's own, so both get keys.
            colours.insert(colours.end(), pinned.begin(), pinned.end());
        }
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure.empty())
        failure = colour_keys_of(L, declaration, colours, keys);
    // colour_keys_of has popped its own field, so this drops only the declaration.
    lua_settop(L, top);
    if (!failure.empty())
        return {failure};
    try {
        // With a file, the pinned colours go to pin_picture; otherwise the picture is packed
        // alone.
        packing_report report = file.empty() ? pack_picture(pic, structure, keys)
                                             : pin_picture(pic, structure, keys, pinned, file);
        if (!report.ok)
            errors = std::move(report.errors);
    } catch (const std::bad_alloc&) {
        errors = {"not enough memory"};
    } catch (const std::exception& e) {
        errors = {e.what()};
    }
    return errors;
}

} // namespace

std::vector<std::string> prepare_declared(lua_State* L, load_result& result, const char* path)
{
    if (!palettes_declared(L))
        return {};
    // The count and the first pixel come from the load; the warning goes out before packing.
    if (result.partial_alpha > 0)
        std::fprintf(stderr,
                     "warning: %s: %llu pixels are partly transparent (the first at x %u, y %u): "
                     "alpha 128 and above is drawn opaque, below 128 transparent\n",
                     path, static_cast<unsigned long long>(result.partial_alpha),
                     result.first_partial_x, result.first_partial_y);
    // The picture is prepared in place; the returned reasons are empty on success.
    return pack_declared(L, *result.pic);
}

void publish_picture(lua_State* L, std::shared_ptr<picture> pic)
{
    // The whole session is reset first, so tiles from an earlier picture are forgotten even when
    // `pic` is null.
    current = session{};
    current.published = pic;
    if (!pic)
        return;
    // The handle shares ownership with the session, and check_image compares the two.
    push_handle(L, std::move(pic), picture_type);
    lua_setglobal(L, "img");
}
