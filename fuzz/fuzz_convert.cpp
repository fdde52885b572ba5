// The whole conversion on arbitrary picture bytes. The first three bytes
// choose the parameters, the rest gives the picture:
//   byte 0: bits 0-3 the tile side (from `sides`), bits 4-5 the converter's
//           format, bit 6 optimize=no, bit 7 how the rest is read;
//   byte 1: bits per channel for get_palette, as a signed byte;
//   byte 2: the palette entry count for get_palette.
// With bit 7 clear the rest is a picture file (chunk CRCs repaired). With it
// set the rest describes a picture that the libpng writer encodes, so that
// the search spends its time on tiles rather than on zlib streams: width,
// height, depth, palette size and interlacing, then the indices, repeated
// cyclically to fill the picture (which makes repeated tiles common).
// A Lua oracle checks what the image functions return against their contract
// (the merged map against the plain tiles, tie-breaks included; the palette
// against its scaling rule); then the built-in converter writes its output
// into the scratch folder. Any script error is a finding, except the engine
// running out of its memory budget and the unknown format "c", which the
// converter must refuse by ending the run with status 1 (os.exit is replaced
// by an error carrying the status, so the search goes on).

#include "fuzz_support.h"
#include "lua/embedded.h"
#include "lua/init.h"
#include "lua/legacy.h"
#include "png/load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t sides[16] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 32, 64, 255, 65536, 1ll << 40};
const char* const formats[4] = {"h", "gas", "asm", "c"};
const char unknown_format[] = "c";

// Bigger pictures only slow the search down: the loader target takes them.
constexpr uint64_t max_fuzz_pixels = 1 << 16;
constexpr size_t memory_budget = size_t(256) << 20;

const char oracle[] = R"lua(
local side, bits, count, num_palette = ...
local function check(ok, what)
    if not ok then error("oracle: " .. what, 2) end
end
local function text(t) return table.concat(t, ",") end
local function mirrored(t, m)
    local out = {}
    for r = 0, side - 1 do
        for c = 0, side - 1 do
            local sr = m >= 2 and side - 1 - r or r
            local sc = m % 2 == 1 and side - 1 - c or c
            out[r * side + c + 1] = t[sr * side + sc + 1]
        end
    end
    return out
end

local w, h = get_width(), get_height()
local cells = math.floor(w / side) * math.floor(h / side)

local n = make_tiles(side, false)
check(n == cells, "plain tile count")
local plain = {}
for t = 1, n do
    plain[t] = get_tile(t)
    check(#plain[t] == side * side, "tile length")
end
local map = get_map()
check(#map == cells, "plain map length")
for k = 1, cells do
    check(map[k][1] == k - 1 and map[k][2] == 0 and map[k][3] == 0, "plain map cell")
end
check(get_mapsize() == math.floor(w * h / (side * side)), "map size")

-- Each cell must show the lowest-numbered earlier unique tile it equals under
-- some mirroring, with the lowest such mirror type, or be a new unique tile.
local u = make_tiles(side, 1)
map = get_map()
check(#map == cells, "merged map length")
local first = {}
local seen = 0
for k = 1, cells do
    local cell = text(plain[k])
    local want = first[cell]
    local index, hflip, vflip = map[k][1], map[k][2], map[k][3]
    if want then
        check(index == want[1] and hflip + 2 * vflip == want[2], "merged reference")
    else
        check(index == seen and hflip == 0 and vflip == 0, "new unique tile")
        local tile = get_tile(seen + 1)
        check(text(tile) == cell, "unique tile pixels")
        for m = 0, 3 do
            local key = text(mirrored(tile, m))
            if not first[key] then first[key] = {seen, m} end
        end
        seen = seen + 1
    end
end
check(seen == u, "unique tile count")

local raw = get_palette(count)
local scaled = get_palette(count, bits)
check(#raw == 3 * count and #scaled == 3 * count, "palette length")
local mask = bits <= 0 and 0 or bits >= 32 and 4294967295 or 2 ^ bits - 1
for i = 1, 3 * count do
    local want = i <= 3 * num_palette and math.floor(raw[i] * mask / 255) % 256 or 0
    check(scaled[i] == want, "palette value")
end
)lua";

std::vector<uint8_t> described_picture(byte_reader& in)
{
    static const int depths[4] = {1, 2, 4, 8};
    png_picture p;
    p.width = 1 + in.byte() % 48;
    p.height = 1 + in.byte() % 48;
    p.bit_depth = depths[in.byte() % 4];
    const int colors = 1 + in.byte() % (1 << p.bit_depth);
    p.interlaced = in.byte() & 1;
    const unsigned mask = (1u << p.bit_depth) - 1;
    p.indices.resize(size_t(p.width) * p.height);
    for (size_t i = 0; i < p.indices.size(); ++i)
        p.indices[i] = in.empty() ? 0 : in.data[i % in.size] & mask;
    return encode_with_short_palette(p, colors);
}

int exit_as_error(lua_State* L)
{
    lua_pushfstring(L, "os.exit(%d)", int(luaL_optinteger(L, 1, 0)));
    return lua_error(L);
}

bool failed(lua_State* L, int status, const char* stage)
{
    if (status == 0 || status == LUA_ERRMEM)
        return false;
    std::fprintf(stderr, "%s failed: %s\n", stage, lua_tostring(L, -1));
    return true;
}

struct run {
    std::shared_ptr<picture> pic;
    int64_t side;
    int bits;
    int count;
    const char* format;
    bool optimize;
    std::string output;
};

int convert(lua_State* L)
{
    const run& r = *static_cast<const run*>(lua_touserdata(L, 1));
    luaL_openlibs(L);
    register_functions(L);
    lua_newtable(L);
    lua_pushstring(L, r.format);
    lua_setfield(L, -2, "format");
    lua_pushstring(L, r.optimize ? "yes" : "no");
    lua_setfield(L, -2, "optimize");
    lua_setglobal(L, "options");
    publish_picture(L, r.pic);
    lua_getglobal(L, "os");
    lua_pushcfunction(L, exit_as_error);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);

    int status = luaL_loadbuffer(L, oracle, sizeof oracle - 1, "=oracle");
    if (status == 0) {
        lua_pushnumber(L, lua_Number(r.side));
        lua_pushinteger(L, r.bits);
        lua_pushinteger(L, r.count);
        lua_pushinteger(L, r.pic->num_palette);
        status = lua_pcall(L, 4, 0, 0);
    }
    if (failed(L, status, "oracle"))
        std::abort();
    lua_settop(L, 1);

    const embedded_script& megadrive = embedded_scripts[0];
    status = luaL_loadbuffer(L, reinterpret_cast<const char*>(megadrive.chunk), megadrive.length,
                             "megadrive.lua");
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    if (status == 0) {
        lua_getglobal(L, "convert");
        lua_pushstring(L, r.output.c_str());
        lua_pushstring(L, "out");
        status = lua_pcall(L, 2, 0, 0);
    }
    const bool refused = std::strcmp(r.format, unknown_format) == 0;
    const char* message = status == 0 ? nullptr : lua_tostring(L, -1);
    if (refused && status != LUA_ERRMEM && !(message && std::strcmp(message, "os.exit(1)") == 0)) {
        std::fprintf(stderr, "unknown format %s not refused with status 1\n", r.format);
        std::abort();
    }
    if (!refused && failed(L, status, "megadrive converter"))
        std::abort();
    publish_picture(L, nullptr);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    byte_reader in{data, size};
    const uint8_t choice = in.byte();
    run r;
    r.side = sides[choice & 15];
    r.format = formats[(choice >> 4) & 3];
    r.optimize = !(choice & 64);
    r.bits = int8_t(in.byte());
    r.count = in.byte();
    r.output = scratch_dir() + "/out";

    std::vector<uint8_t> file;
    if (choice & 128) {
        file = described_picture(in);
    } else {
        file.assign(in.data, in.data + in.size);
        repair_chunk_crcs(file);
    }
    std::string path = write_scratch_file("picture.png", file.data(), file.size());
    load_result loaded = load_png(path.c_str());
    if (!loaded.pic || uint64_t(loaded.pic->width) * loaded.pic->height > max_fuzz_pixels)
        return 0;
    r.pic = std::move(loaded.pic);

    lua_State* L = new_budget_state(memory_budget);
    if (!L)
        return 0;
    int status = lua_cpcall(L, convert, &r);
    if (failed(L, status, "setting up the engine"))
        std::abort();
    close_budget_state(L);
    return 0;
}
