/*
 * Registers the program's native functions in an engine state: the documented globals, a metatable
 * for each of the three handle types, the tilvert library table and loaders for the built-in
 * modules. Each handle metatable gets its methods table as __index and a __gc closure that holds
 * the type name as upvalue 1, which collect_handle uses to recognise its own handles. Built-in
 * modules are not run at startup: register_modules only places a loader in package.preload, which
 * compiles and runs the chunk when a script requires it. Without a package table, or without a
 * preload table inside it, no module is registered.
 */
#include "lua/init.h"

#include "lua/auxiliary.h"
#include "lua/embedded.h"
#include "lua/legacy.h"
#include "lua/library.h"

#include <string>

namespace {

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

const luaL_Reg picture_methods[] = {
    {"width", picture_width}, {"height", picture_height},   {"filename", picture_filename},
    {"depth", picture_depth}, {"colours", picture_colours}, {"palette", picture_palette},
    {"pixel", picture_pixel}, {"pixels", picture_pixels},   {"row", picture_row},
    {nullptr, nullptr},
};

const luaL_Reg tileset_methods[] = {
    {"add", tileset_add},   {"count", tileset_count},   {"side", tileset_side},
    {"tile", tileset_tile}, {"pixels", tileset_pixels}, {"checksums", tileset_checksums},
    {nullptr, nullptr},
};

const luaL_Reg map_methods[] = {
    {"width", map_width},
    {"height", map_height},
    {"size", map_size},
    {"cell", map_cell},
    {"tiles", map_tiles},
    {"hflips", map_hflips},
    {"vflips", map_vflips},
    {"lines", map_lines},
    {"other_lines", map_other_lines},
    {"max_indices", map_max_indices},
    {"encode", map_encode},
    {nullptr, nullptr},
};

template <class T> void register_type(lua_State* L, const char* type, const luaL_Reg* methods)
{
    // luaL_newmetatable keeps the table in the registry under `type`, the name that push_handle
    // and to_handle look up.
    luaL_newmetatable(L, type);
    lua_newtable(L);
    // A null library name makes luaL_register fill the table on top of the stack, which here is
    // the methods table.
    luaL_register(L, nullptr, methods);
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, type);
    lua_pushcclosure(L, collect_handle<T>, 1);
    lua_setfield(L, -2, "__gc");
    // This removes the metatable that luaL_newmetatable left pushed.
    lua_pop(L, 1);
}

// package.preload[NAME] for each built-in module: require then runs its
// chunk, so scripts find the helpers wherever they are.
int load_embedded_module(lua_State* L)
{
    const embedded_script* row =
        static_cast<const embedded_script*>(lua_touserdata(L, lua_upvalueindex(1)));
    // A chunk name that starts with "=" is shown as given in the engine's error messages, not
    // quoted as source text.
    std::string chunk_name = std::string("=") + row->name;
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(row->chunk), row->length,
                        chunk_name.c_str()) != 0)
        return lua_error(L);
    // require passes the module name as argument 1; it is handed on to the chunk, and the chunk's
    // single result becomes require's result.
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

void register_modules(lua_State* L)
{
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "preload");
    // The loop ends at the row with a null name, and it registers nothing when preload is not a
    // table.
    for (const embedded_script* row = embedded_modules; lua_istable(L, -1) && row->name; ++row) {
        // The row lives in a static table, so the light userdata stays valid for the life of the
        // program.
        lua_pushlightuserdata(L, const_cast<embedded_script*>(row));
        lua_pushcclosure(L, load_embedded_module, 1);
        lua_setfield(L, -2, row->name);
    }
    // This pops both preload, or whatever non-table value stood in its place, and package.
    lua_pop(L, 2);
}

} // namespace

void register_functions(lua_State* L)
{
    for (const luaL_Reg* f = global_functions; f->name; ++f)
        lua_register(L, f->name, f->func);
    register_type<picture>(L, picture_type, picture_methods);
    register_type<tile_set>(L, tileset_type, tileset_methods);
    register_type<tile_map>(L, map_type, map_methods);
    // luaL_register leaves the tilvert table pushed, hence the pop that follows.
    luaL_register(L, "tilvert", library_functions);
    lua_pop(L, 1);
    register_modules(L);
}
