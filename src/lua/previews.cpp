// Previews: decoding tiles back, reordering map entries, and drawing screens
// of tiles as pictures.

#include "lua/auxiliary.h"
#include "lua/library.h"
#include "png/save.h"
#include "tiles/encode.h"
#include "tiles/render.h"

#include <string>
#include <vector>

namespace {

// Per cell values from the array field `key` of the table at `arg`.
template <class Set> void cell_field(lua_State* L, int arg, const char* key, size_t count, Set set)
{
    // An absent field leaves every cell as the map entries and earlier fields set it.
    lua_getfield(L, arg, key);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    // The length must equal the cell count exactly; a 40 x 25 screen needs 1000 items.
    if (!lua_istable(L, -1) || lua_objlen(L, -1) != count)
        luaL_argerror(
            L, arg,
            lua_pushfstring(L, "field '%s' must be a table of %f values", key, lua_Number(count)));
    for (size_t k = 0; k < count; ++k) {
        // lua_tointeger reads a non-number item as 0.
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
    // A default tile_format is returned when `format` is nil.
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
    // The presence of `planes` alone chooses the planar form; `places` is then required.
    if (!lua_isnil(L, -2)) {
        // `planes` was pushed just below `places`, so it sits one under the top.
        const int planes = lua_gettop(L) - 1;
        if (!lua_isnumber(L, planes) || !lua_istable(L, planes + 1))
            luaL_argerror(L, arg, "format needs planes (a number) and places (a table)");
        f.places = check_places_arg(L, planes, planes + 1);
        f.planes = int(lua_tointeger(L, planes));
    } else {
        // The packed form's bits default to 8, which is one colour per byte.
        const lua_Integer bits = int_field(L, format, "bits", 8);
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
            luaL_argerror(L, arg, "format's bits per pixel must be 1, 2, 4 or 8");
        f.bits = int(bits);
        f.left_high = bool_field(L, format, "left_high", true);
    }
    // Drops the format table, planes and places together.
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
    // Only the array part up to its border is read; entries after a hole are ignored.
    const size_t count = lua_objlen(L, maps);
    for (size_t i = 1; i <= count; ++i) {
        lua_rawgeti(L, maps, int(i));
        if (!lua_istable(L, -1))
            luaL_argerror(L, arg, "field 'maps' must be a table of map entry tables");
        const int entry = lua_gettop(L);
        map_entries map;
        // `size` is passed on unchecked here; the other factors are range-checked just below.
        map.size = int(int_field(L, entry, "size", 2));
        map.big_endian = bool_field(L, entry, "big_endian", false);
        const lua_Integer factors[] = {
            int_field(L, entry, "tile", 1),  int_field(L, entry, "tile_modulo", 0),
            int_field(L, entry, "hflip", 0), int_field(L, entry, "vflip", 0),
            int_field(L, entry, "line", 0),  int_field(L, entry, "lines", 0)};
        // Each of the six factors must fit in 32 bits before it is widened to 64.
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
        // The string stays pushed while apply_map reads it, and is popped by the settop that
        // follows.
        map.data = pushed_string_field(L, entry, "data");
        // Entries apply in table order, so a later entry works on cells that earlier ones already
        // set.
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
    // These views point into strings left on the stack, which is why the caller must not pop them
    // before drawing.
    s.tiles = pushed_string_field(L, arg, "tiles");
    s.palette = pushed_string_field(L, arg, "palette");
    const lua_Integer side = int_field(L, arg, "side", 8);
    const lua_Integer columns = int_field(L, arg, "columns", 0);
    const lua_Integer rows = int_field(L, arg, "rows", 0);
    const lua_Integer line_colours = int_field(L, arg, "colours", 16);
    const lua_Integer gap = int_field(L, arg, "gap", 0);
    s.transparent_zero = bool_field(L, arg, "transparent_zero", false);
    // Every range is checked before any is stored, and the cell count is then bounded by the table
    // limit: 1000000 x 1000000 passes here but is refused by check_table_length.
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
    // Map entries fill the cells first, so the per-cell tables below override them.
    apply_maps(L, arg, s.cells);
    cell_field(L, arg, "tile", count, [&](size_t k, lua_Integer v) {
        // A negative tile number, or one past 32 bits, becomes UINT32_MAX.
        s.cells[k].tile = v < 0 || v > lua_Integer(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
    });
    cell_field(L, arg, "hflip", count, [&](size_t k, lua_Integer v) {
        // Bit 0 of `flip` is the left-right flip and bit 1 the top-bottom flip; each setter
        // changes only its own bit.
        s.cells[k].flip = uint8_t((s.cells[k].flip & ~1) | (v != 0 ? 1 : 0));
    });
    cell_field(L, arg, "vflip", count, [&](size_t k, lua_Integer v) {
        s.cells[k].flip = uint8_t((s.cells[k].flip & ~2) | (v != 0 ? 2 : 0));
    });
    cell_field(L, arg, "line", count, [&](size_t k, lua_Integer v) {
        // A line outside 0 to 255 becomes 255.
        s.cells[k].line = v < 0 || v > 255 ? 255 : uint32_t(v);
    });
    return s;
}

// Pixels across `cells` cells of the screen.
uint64_t extent(const screen& s, uint32_t cells)
{
    // Three cells of side 8 with gap 1 give 3 x 8 + 2 x 1 = 26 pixels; no cells give 0.
    return cells ? uint64_t(cells) * s.side + uint64_t(cells - 1) * s.gap : 0;
}

void push_extent(lua_State* L, const screen& s)
{
    // The width is pushed first, then the height.
    lua_pushnumber(L, lua_Number(extent(s, s.columns)));
    lua_pushnumber(L, lua_Number(extent(s, s.rows)));
}

} // namespace

int decode_packed_tiles(lua_State* L)
{
    size_t length;
    const char* bytes = luaL_checklstring(L, 1, &length);
    const lua_Integer bits = luaL_optinteger(L, 2, 4);
    // left_high is true when the third argument is absent or nil, and otherwise follows Lua
    // truthiness.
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
    // The number of places is the tile's byte count, so the data must be whole tiles of it.
    luaL_argcheck(L, length % tile_bytes == 0, 1, "length is no whole number of tiles");
    std::string out;
    guarded(L, [&] {
        // The third argument is the place count divided by 8; for 32 places that is 4.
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
    // The size is checked only after all five arguments have been read.
    luaL_argcheck(L, size == 1 || size == 2 || size == 4, 2, "size must be 1, 2 or 4");
    std::string out;
    guarded(L, [&] {
        out = reorder_entries(std::string(entries, length), int(size), uint32_t(columns),
                              uint32_t(rows), order);
    });
    push_string(L, out);
    return 1;
}

// draw{tiles =, format =, side =, columns =, rows =, maps =, tile =, hflip =,
// vflip =, line =, palette =, colours =, transparent_zero =, gap =} -> RGB
// string, width, height
int draw(lua_State* L)
{
    // check_screen leaves its strings on the stack, which keeps `s`'s views valid until this
    // function returns.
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
    // The screen table is the second argument here, after the path.
    const screen s = check_screen(L, 2);
    guarded(L, [&] {
        shown_palette palette;
        // When palette_shown declines, the whole screen is drawn as RGB and saved in one piece.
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
        // A band is one cell row plus the gap beneath it: side 8 with gap 1 gives 9 pixel rows.
        picture.band_rows = s.side + s.gap;
        picture.palette = palette.colours;
        picture.fill = [&](uint32_t first_row, uint32_t, uint8_t* out) {
            // The band's first pixel row gives its cell row; with 9-row bands, row 18 is cell row
            // 2.
            const uint32_t row = first_row / picture.band_rows;
            draw_cell_rows(s, palette, row, row + 1, out);
        };
        save_png_bands(path, picture);
    });
    push_extent(L, s);
    return 2;
}
