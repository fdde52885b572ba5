// The rest of the tilvert library: pictures in and out of files, folders,
// compression and sprite cutting.

#include "compress/registry.h"
#include "lua/auxiliary.h"
#include "lua/library.h"
#include "lua/palettes.h"
#include "lua/warnings.h"
#include "png/load.h"
#include "png/save.h"
#include "sprites/cut.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

// Reads the PNG named by argument 1 with the script's declared palettes and sends libpng's
// warnings to the warning sink. A loaded picture then goes through prepare_declared, whose errors
// are joined into one message after the path: the first after a colon, the rest after semicolons,
// as in "a.png: x; y". Otherwise it pushes the picture as a shared handle.
int load_picture(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    load_result result = load_png(path, palettes_declared(L));
    warn_png(result.warnings);
    if (result.pic) {
        std::vector<std::string> errors = prepare_declared(L, result, path);
        if (!errors.empty()) {
            std::string text = path;
            for (const std::string& e : errors)
                text += (&e == &errors.front() ? ": " : "; ") + e;
            // The text goes through "%s" so that a percent sign in the path or an error is not
            // read as a format.
            return luaL_error(L, "%s", text.c_str());
        }
    }
    if (result.failure != load_failure::none)
        return luaL_error(L, "%s: %s", path, describe(result).c_str());
    push_handle(L, std::shared_ptr<picture>(std::move(result.pic)), picture_type);
    return 1;
}

// Pushes true only when stat succeeds on argument 1 and reports a directory. A missing path or any
// stat failure gives false rather than an error.
int is_directory(lua_State* L)
{
    struct stat info;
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
    // The range is checked before the casts to uint32_t below, so a negative or very large width
    // cannot wrap.
    if (width < 1 || height < 1 || width > 1000000 || height > 1000000)
        luaL_argerror(L, 2, "fields 'width' and 'height' must be between 1 and 1000000");
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.pixels = pushed_string_field(L, 2, "pixels"); // not copied: previews are large
    picture.palette = string_field(L, 2, "palette", "");
    guarded(L, [&] { save_png(path, picture); });
    return 0;
}

// compress(format, data) -> the compressed stream
int compress_data(lua_State* L)
{
    const char* format = luaL_checkstring(L, 1);
    size_t length;
    const char* data = luaL_checklstring(L, 2, &length);
    // An unknown format raises an argument error that lists every known name, comma-separated, as
    // in "unknown format x (use a, b)".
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
    // x and y are bounded by the picture's sides, and the width and height by what remains to the
    // right and below, capped at max_frame_side. For example, x 10 in a 16-wide picture caps the
    // width at 6, which keeps the rectangle inside the picture.
    area.x = uint32_t(check_range(L, 2, 0, pic.width));
    area.y = uint32_t(check_range(L, 3, 0, pic.height));
    area.width =
        uint32_t(check_range(L, 4, 0, std::min<lua_Integer>(pic.width - area.x, max_frame_side)));
    area.height =
        uint32_t(check_range(L, 5, 0, std::min<lua_Integer>(pic.height - area.y, max_frame_side)));
    luaL_checktype(L, 6, LUA_TTABLE);
    cut_rules rules;
    // Missing fields take defaults: tile 8, colours 16, the default node budget, and one_size
    // false. The checks that follow run before the casts, so the casts only see valid values.
    const lua_Integer side = int_field(L, 6, "tile", 8);
    const lua_Integer colours = int_field(L, 6, "colours", 16);
    const lua_Integer nodes = int_field(L, 6, "nodes", lua_Integer(default_node_budget));
    rules.one_size = bool_field(L, 6, "one_size", false);
    luaL_argcheck(L, side >= 1 && side <= 64, 6, "field 'tile' must be between 1 and 64");
    luaL_argcheck(L, colours >= 1 && colours <= 256, 6,
                  "field 'colours' must be between 1 and 256");
    luaL_argcheck(L, nodes >= 0, 6, "field 'nodes' must not be negative");
    rules.tile_side = uint32_t(side);
    rules.node_budget = uint64_t(nodes);
    lua_getfield(L, 6, "sizes");
    if (!lua_istable(L, -1))
        luaL_argerror(L, 6, "field 'sizes' must be a table of {width, height} pairs");
    const size_t count = lua_objlen(L, -1);
    // At most 65 sizes are read, and later entries are ignored. Each entry must be a table whose
    // first two items are numbers from 1 to 64; otherwise the call raises an error that names the
    // entry's position.
    for (size_t i = 1; i <= count && i <= 65; ++i) {
        lua_rawgeti(L, -1, int(i));
        lua_Integer w = 0, h = 0;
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
        lua_pop(L, 1);
    }
    // Each pop balances the earlier rawgeti and getfield pushes, so the stack is back to the six
    // arguments before results are pushed.
    lua_pop(L, 1);
    frame_cut cut;
    guarded(L, [&] {
        // Builds a mask of the rectangle, row after row. A pixel counts as opaque when its index
        // modulo colours is not 0, so with 16 colours the indices 32 and 48 are empty while 17 is
        // not.
        std::vector<uint8_t> opaque(size_t(area.width) * area.height);
        for (uint32_t y = 0; y < area.height; ++y) {
            const uint8_t* row = pic.row(area.y + y) + area.x;
            for (uint32_t x = 0; x < area.width; ++x)
                opaque[size_t(y) * area.width + x] = row[x] % colours != 0;
        }
        // The mask's rows are packed, so its width also serves as its stride.
        cut = cut_frame(opaque.data(), area.width, area.width, area.height, rules);
    });
    // The first result is a sequence of piece tables starting at 1; the second is cut.exact.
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
    lua_pushboolean(L, cut.exact);
    return 2;
}
