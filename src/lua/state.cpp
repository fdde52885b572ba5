/*
 * Wraps one engine state for a converter run. new_script_state opens the standard libraries and
 * records the stack height. A load function then leaves the compiled converter chunk on the stack
 * and marks it loaded, and run_converter_chunk runs it and puts the stack back to that height. The
 * other functions pass through to the script boundary, or call the globals help and convert
 * through call_script, which turns a failed protected call into error text. The warning sink is
 * set for the whole process when the state is made and is cleared only after the engine has
 * closed.
 */
#include "lua/state.h"

#include "lua/embedded.h"
#include "lua/init.h"
#include "lua/legacy.h"
#include "lua/palettes.h"

#include <lua.hpp>

// Holds the bookkeeping run_converter_chunk needs to restore the stack whether or not a chunk was
// loaded.
struct script_state {
    lua_State* L;
    int top;             // the stack's height before the converter was loaded
    bool loaded = false; // the converter's chunk waits on the stack
};

namespace {

// Calls the global `function` with the arguments on the stack, protected.
call_result call_script(lua_State* L, const char* function, int arguments)
{
    lua_getglobal(L, function);
    // lua_pcall expects the function below its arguments. With two arguments a and b, the stack
    // goes from a b f to f a b.
    lua_insert(L, -1 - arguments);
    call_result result;
    if (lua_pcall(L, arguments, 0, 0) == 0)
        return result;
    result.ok = false;
    // lua_tostring gives null for an error value that is neither a string nor a number, such as a
    // table, so error stays empty then.
    if (const char* message = lua_tostring(L, -1))
        result.error = message;
    return result;
}

} // namespace

script_state* new_script_state(const warning_sink& sink)
{
    lua_State* L = luaL_newstate();
    if (!L)
        return nullptr;
    // The sink is installed before the libraries open, so any warning from here on reaches it.
    set_warning_sink(sink);
    luaL_openlibs(L);
    // top is taken after the libraries open, so it marks the stack height the converter's chunk is
    // pushed onto.
    return new script_state{L, lua_gettop(L)};
}

void close_script_state(script_state* state)
{
    // The engine may still run script code while it closes (a __gc
    // metamethod): warnings keep their way out until it is done.
    lua_close(state->L);
    delete state;
    set_warning_sink({});
}

std::vector<std::string> builtin_converter_names()
{
    std::vector<std::string> names;
    // The table ends with a row whose name is null.
    for (const embedded_script* row = embedded_scripts; row->name; ++row)
        names.push_back(row->name);
    return names;
}

converter_load load_converter_file(script_state* state, const char* path)
{
    converter_load load;
    // On failure the engine pushes an error message instead of a chunk. loaded stays false, so the
    // message is never called, and run_converter_chunk's settop removes it.
    state->loaded = luaL_loadfile(state->L, path) == 0;
    if (!state->loaded)
        load.result = converter_load::outcome::failed;
    return load;
}

converter_load load_builtin_converter(script_state* state, const std::string& name)
{
    for (const embedded_script* row = embedded_scripts; row->name; ++row) {
        if (name != row->name)
            continue;
        converter_load load;
        // A built-in named tiles gets the chunk name tiles.lua, which the engine shows in its
        // error messages.
        load.chunk_name = std::string(row->name) + ".lua";
        load.status = luaL_loadbuffer(state->L, reinterpret_cast<const char*>(row->chunk),
                                      row->length, load.chunk_name.c_str());
        state->loaded = load.status == 0;
        if (!state->loaded)
            load.result = converter_load::outcome::failed;
        return load;
    }
    converter_load load;
    load.result = converter_load::outcome::no_such_builtin;
    return load;
}

void open_libraries(script_state* state)
{
    register_functions(state->L);
}

void set_options(script_state* state,
                 const std::vector<std::pair<std::string, std::string>>& options)
{
    lua_State* L = state->L;
    lua_newtable(L);
    for (const auto& [key, value] : options) {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, value.data(), value.size());
        // A raw set ignores metatables, and a repeated key overwrites its earlier value, so the
        // last one wins.
        lua_rawset(L, -3);
    }
    lua_setglobal(L, "options");
}

void run_converter_chunk(script_state* state)
{
    if (state->loaded)
        lua_pcall(state->L, 0, 0, 0);
    lua_settop(state->L, state->top);
    state->loaded = false;
}

bool declares_palettes(script_state* state)
{
    return palettes_declared(state->L);
}

std::vector<std::string> prepare_picture(script_state* state, load_result& result, const char* path)
{
    return prepare_declared(state->L, result, path);
}

call_result call_help(script_state* state)
{
    return call_script(state->L, "help", 0);
}

call_result call_convert(script_state* state, std::shared_ptr<picture> pic,
                         const std::string& filename, const std::string& name)
{
    lua_State* L = state->L;
    publish_picture(L, std::move(pic));
    lua_pushlstring(L, filename.data(), filename.size());
    lua_pushlstring(L, name.data(), name.size());
    call_result result = call_script(L, "convert", 2);
    // Runs after convert whether it succeeded or failed, so the picture is never kept past one
    // call.
    publish_picture(L, nullptr);
    return result;
}
