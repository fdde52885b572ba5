// The script interface: a fuzzer-chosen sequence of calls of the twelve
// registered functions and of the tilvert library and its handles' methods,
// with fuzzer-chosen arguments, each in protected mode, against a small fixed
// picture. Between calls the input can also replace or remove the global
// img. Errors raised in the script are expected; crashes, sanitizer reports
// and results that break the functions' contracts are not.
//
// Input: the first byte's bit 0 says whether the picture is published at all;
// then up to 64 operations, each one byte followed by its operands (see
// `run_steps`, `call`, `call_library` and `push_argument`).

#include "fuzz_support.h"
#include "lua/init.h"
#include "lua/legacy.h"
#include "png/load.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

const char* const functions[12] = {"make_tiles",  "get_tile",     "get_map",   "get_mapsize",
                                   "get_palette", "get_filename", "get_width", "get_height",
                                   "bitshift",    "bitor",        "bitand",    "bitxor"};

// The tilvert library and the handles' methods. write_png and load_picture
// are left out: they reach the file system by whatever path they are given.
const char* const library[12] = {"tileset", "bytes",       "packed",       "planar",
                                 "hex",     "unpacked",    "unplanar",     "reorder",
                                 "draw",    "cut_sprites", "is_directory", "compress"};
const char* const methods[23] = {
    "width", "height", "filename", "depth", "colours",     "palette",     "pixel", "pixels",
    "row",   "add",    "count",    "side",  "tile",        "checksums",   "size",  "cell",
    "tiles", "hflips", "vflips",   "lines", "other_lines", "max_indices", "encode"};
// Fields that the library's table arguments read.
const char* const fields[32] = {
    "side",    "merge",       "flips",     "colour_bits", "lines",      "transparent_zero",
    "size",    "hflip",       "vflip",     "line",        "big_endian", "tile_modulo",
    "base",    "prefix",      "per_line",  "separator",   "line_start", "line_end",
    "group",   "group_start", "group_end", "first_group", "digits",     "tiles",
    "columns", "rows",        "tile",      "palette",     "colours",    "gap",
    "pixels",  "sizes"};
// Results of library calls, kept for later calls as arguments or to call
// methods on: a tile set made by one call is extended by the next.
constexpr int kept_slots = 4;
const char kept_table[] = "fuzz_kept";

constexpr double inf = std::numeric_limits<double>::infinity();
const double odd_numbers[16] = {0.5,    -0.5,       1.5,        std::nan(""), inf,     -inf,
                                0x1p31, 0x1p32,     0x1p53,     0x1p63,       -0x1p63, 1e300,
                                -0.0,   0x1p31 - 1, 0x1p32 + 7, -0x1p31};

constexpr size_t memory_budget = size_t(64) << 20;
constexpr int max_steps = 64;

// 16 x 12 at 4 bits: a 4 x 4 tile, its mirrors and repeats, and indices
// beyond the 5-entry palette, so that every tile size and merge path has work.
std::shared_ptr<picture> fixed_picture()
{
    static std::shared_ptr<picture> fixed = [] {
        png_picture p = picture_from_rows(
            {"1230321012300000", "4560654045600000", "789098709abc0000", "0000000000000000",
             "0000000078900987", "06540456000000ff", "0321012300000000", "0000000000000000",
             "1111222233334444", "5555666677778888", "99990000aaaabbbb", "ccccddddeeeeffff"},
            4);
        std::vector<uint8_t> bytes = encode_with_short_palette(p, 5);
        std::string path = write_scratch_file("fixed.png", bytes.data(), bytes.size());
        load_result loaded = load_png(path.c_str());
        if (!loaded.pic)
            std::abort();
        return std::shared_ptr<picture>(std::move(loaded.pic));
    }();
    return fixed;
}

// What make_tiles left, as the script functions show it: the map's entries
// and the map size, or an empty text before any tiles exist.
std::string tile_state(lua_State* L)
{
    static const char probe[] = "local ok, map = pcall(get_map) if not ok then return '' end "
                                "local t = {get_mapsize()} for _, e in ipairs(map) do "
                                "t[#t + 1] = table.concat(e, ',') end return table.concat(t, ' ')";
    const int top = lua_gettop(L);
    lua_getglobal(L, "img");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_setglobal(L, "img"); // the published picture, whatever img holds now
    std::string state;
    if (luaL_loadbuffer(L, probe, sizeof probe - 1, "=probe") == 0 && lua_pcall(L, 0, 1, 0) == 0)
        state = lua_tostring(L, -1);
    lua_settop(L, top + 1);
    lua_setglobal(L, "img");
    lua_settop(L, top);
    return state;
}

void push_argument(lua_State* L, byte_reader& in, int depth = 0)
{
    switch (in.byte() % 14) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, 0); break;
    case 2: lua_pushboolean(L, 1); break;
    case 3: lua_pushnumber(L, int8_t(in.byte())); break;
    case 4: lua_pushnumber(L, int16_t(in.bits(16))); break;
    case 5: lua_pushnumber(L, int32_t(in.bits(32))); break;
    case 6: lua_pushnumber(L, lua_Number(int64_t(in.bits(64)))); break;
    case 7: lua_pushnumber(L, odd_numbers[in.byte() % 16]); break;
    case 8: {
        std::string s = in.text(16);
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 9: lua_pushfstring(L, "%d", int(int32_t(in.bits(32)))); break;
    case 10: {
        int items = in.byte() % 4;
        lua_createtable(L, items, 0);
        for (int i = 1; i <= items; ++i) {
            lua_pushinteger(L, int8_t(in.byte()));
            lua_rawseti(L, -2, i);
        }
        break;
    }
    case 11: lua_getglobal(L, in.byte() % 2 ? "img" : functions[in.byte() % 12]); break;
    case 12:
        lua_getglobal(L, kept_table);
        lua_rawgeti(L, -1, 1 + in.byte() % kept_slots);
        lua_remove(L, -2);
        break;
    default: {
        // A table of named fields, as the library's functions take.
        int items = depth > 1 ? 0 : in.byte() % 5;
        lua_createtable(L, 0, items);
        for (int i = 0; i < items; ++i) {
            push_argument(L, in, depth + 1);
            lua_setfield(L, -2, fields[in.byte() % 32]);
        }
        break;
    }
    }
}

// What a call that succeeded must have returned.
void check_result(lua_State* L, int function, int base, const picture& picture,
                  const std::string& tiles_before)
{
    const int results = lua_gettop(L) - base;
    auto number = [&](int i) { return lua_tonumber(L, base + i); };
    auto length = [&](int i) {
        return lua_type(L, base + i) == LUA_TTABLE ? lua_objlen(L, base + i) : size_t(-1);
    };
    bool ok = true;
    switch (function) {
    case 0: ok = results == 1 && number(1) >= 0 && number(1) == std::floor(number(1)); break;
    case 1: ok = results == 1 && length(1) >= 1; break;
    case 2: ok = results == 1 && length(1) != size_t(-1); break;
    case 6: ok = results == 1 && number(1) == picture.width; break;
    case 7: ok = results == 1 && number(1) == picture.height; break;
    case 9:
    case 10:
    case 11:
        ok = results == 1 && number(1) >= -0x1p31 && number(1) < 0x1p31 &&
             number(1) == std::floor(number(1));
        break;
    default: break;
    }
    if (function != 0 && tile_state(L) != tiles_before)
        ok = false; // only make_tiles changes the tile state
    if (!ok) {
        std::fprintf(stderr, "%s broke its contract\n", functions[function]);
        std::abort();
    }
}

void call(lua_State* L, byte_reader& in, int function, const picture& picture)
{
    const int base = lua_gettop(L);
    int count = in.byte() % 9;
    if (count == 8)
        count += in.byte() % 33;
    luaL_checkstack(L, count + 4, "arguments");
    lua_getglobal(L, functions[function]);
    for (int i = 0; i < count; ++i)
        push_argument(L, in);
    // Arguments as the palette check reads them, before the call consumes them.
    const bool palette_call = function == 4 && count >= 1;
    const lua_Integer entries = palette_call ? lua_tointeger(L, base + 2) : 0;
    const std::string tiles_before = tile_state(L);

    const int status = lua_pcall(L, count, LUA_MULTRET, 0);
    if (status == 0) {
        check_result(L, function, base, picture, tiles_before);
        if (palette_call && lua_objlen(L, base + 1) != size_t(entries) * 3) {
            std::fprintf(stderr, "get_palette gave the wrong length\n");
            std::abort();
        }
    } else if (status != LUA_ERRMEM && tile_state(L) != tiles_before) {
        std::fprintf(stderr, "%s failed but changed the tiles\n", functions[function]);
        std::abort();
    }
    lua_settop(L, base);
}

// A library function, or a method of a kept value, on fuzzer-chosen
// arguments; the first result is kept. Errors are expected, nothing else.
void call_library(lua_State* L, byte_reader& in)
{
    const int base = lua_gettop(L);
    const bool method = in.byte() % 2;
    const int slot = 1 + in.byte() % kept_slots;
    lua_getglobal(L, kept_table);
    int count = in.byte() % 6;
    luaL_checkstack(L, count + 8, "arguments");
    if (method) {
        lua_rawgeti(L, base + 1, 1 + in.byte() % kept_slots);
        const char* name = methods[in.byte() % 23];
        if (lua_type(L, -1) != LUA_TUSERDATA || !lua_getmetatable(L, -1)) {
            lua_settop(L, base);
            return;
        }
        lua_getfield(L, -1, "__index");
        if (!lua_istable(L, -1)) {
            lua_settop(L, base);
            return;
        }
        lua_getfield(L, -1, name);
        if (lua_isnil(L, -1)) {
            lua_settop(L, base);
            return;
        }
        lua_replace(L, base + 3); // the method where the metatable was
        lua_settop(L, base + 3);
        lua_insert(L, base + 2); // method, then the handle as self
        ++count;
        for (int i = 1; i < count; ++i)
            push_argument(L, in);
    } else {
        lua_getglobal(L, "tilvert");
        lua_getfield(L, -1, library[in.byte() % 12]);
        lua_remove(L, -2);
        for (int i = 0; i < count; ++i)
            push_argument(L, in);
    }
    const int status = lua_pcall(L, count, 1, 0);
    if (status == 0) {
        lua_rawseti(L, base + 1, slot);
    }
    lua_settop(L, base);
}

// img becomes nil, the published handle again, a bare pointer to the
// picture, a number, a table, another handle of the same file, or a file
// handle dressed up with the picture's metatable.
void replace_img(lua_State* L, byte_reader& in, picture& pic)
{
    switch (in.byte() % 7) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushvalue(L, lua_upvalueindex(1)); break;
    case 2: lua_pushlightuserdata(L, &pic); break;
    case 3: lua_pushnumber(L, 1); break;
    case 4: lua_newtable(L); break;
    case 5: {
        lua_getglobal(L, "tilvert");
        lua_getfield(L, -1, "load_picture");
        lua_pushstring(L, pic.filename.c_str());
        if (lua_pcall(L, 1, 1, 0) != 0)
            std::abort();
        lua_remove(L, -2);
        break;
    }
    default:
        lua_getglobal(L, "io");
        lua_getfield(L, -1, "stdout");
        lua_remove(L, -2);
        luaL_getmetatable(L, "tilvert.picture");
        lua_setmetatable(L, -2);
        break;
    }
    lua_setglobal(L, "img");
}

struct session {
    byte_reader in;
    std::shared_ptr<picture> pic;
};

// Runs with the published handle (or nil) as its upvalue.
int run_steps(lua_State* L)
{
    session& s = *static_cast<session*>(lua_touserdata(L, 1));
    for (int step = 0; step < max_steps && !s.in.empty(); ++step) {
        const int op = s.in.byte() % 16;
        if (op < 12)
            call(L, s.in, op, *s.pic);
        else if (op == 12)
            replace_img(L, s.in, *s.pic);
        else if (op == 13)
            lua_gc(L, LUA_GCCOLLECT, 0);
        else
            call_library(L, s.in);
    }
    return 0;
}

int steps(lua_State* L)
{
    session& s = *static_cast<session*>(lua_touserdata(L, 1));
    luaL_openlibs(L);
    register_functions(L);
    lua_newtable(L);
    lua_setglobal(L, kept_table);
    if (s.in.byte() & 1)
        publish_picture(L, s.pic);
    lua_getglobal(L, "img");
    lua_pushcclosure(L, run_steps, 1);
    lua_pushlightuserdata(L, &s);
    lua_call(L, 1, 0);
    publish_picture(L, nullptr);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = new_budget_state(memory_budget);
    if (!L)
        return 0;
    session s{byte_reader{data, size}, fixed_picture()};
    const int status = lua_cpcall(L, steps, &s);
    if (status != 0 && status != LUA_ERRMEM) {
        std::fprintf(stderr, "unexpected engine error: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    close_budget_state(L);
    return 0;
}
