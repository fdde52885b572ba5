#include "cli/driver.h"

#include "lua/embedded.h"
#include "cli/messages.h"
#include "png/load.h"
#include "cli/path_name.h"
#include "lua/script.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void usage()
{
    std::puts("Usage: tilvert <script|console=value> [option=value] file ...\n");
    std::puts("Use console=help to get a list of embeded supported console");
    std::puts("Use console=\"consolename\" help to get a list of supported options");
    std::exit(1);
}

[[noreturn]] void console_usage()
{
    for (const embedded_script* row = embedded_scripts; row->name; ++row)
        std::puts(row->name);
    std::exit(1);
}

// Loads the converter that the first argument names, without running it.
// A console= name that no built-in row holds loads nothing.
void load_converter(lua_State* L, const char* converter)
{
    static const char console_prefix[] = "console=";
    const size_t prefix_length = sizeof console_prefix - 1;
    if (std::strncmp(converter, console_prefix, prefix_length) != 0) {
        if (luaL_loadfile(L, converter) != 0)
            errx(1, "error loading script: %s", converter);
        return;
    }

    const char* name = converter + prefix_length;
    if (std::strcmp(name, "help") == 0)
        console_usage();
    for (const embedded_script* row = embedded_scripts; row->name; ++row) {
        if (std::strcmp(row->name, name) != 0)
            continue;
        std::string chunk_name = std::string(row->name) + ".lua";
        int status = luaL_loadbuffer(L, reinterpret_cast<const char*>(row->chunk), row->length,
                                     chunk_name.c_str());
        if (status != 0)
            errx(1, "Error while loading embed script %s error: %d", chunk_name.c_str(), status);
        return;
    }
}

// Every argument between the converter and the picture is key=value; the key
// ends at the first '='. A later key replaces an earlier one.
void set_options(lua_State* L, int argc, char** argv)
{
    lua_newtable(L);
    for (int i = 1; i < argc - 1; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (!equals)
            errx(1, "bad option %s: expected key=value", argv[i]);
        lua_pushlstring(L, argv[i], static_cast<size_t>(equals - argv[i]));
        lua_pushstring(L, equals + 1);
        lua_rawset(L, -3);
    }
    lua_setglobal(L, "options");
}

// Calls the global `function` with the arguments on the stack, protected. An
// error ends the run as the engine's panic handler always has: its line on
// standard error, status 1; the state is then closed by the caller, which
// flushes and closes the files the script left open.
bool call_script(lua_State* L, const char* function, int arguments)
{
    lua_getglobal(L, function);
    lua_insert(L, -1 - arguments);
    if (lua_pcall(L, arguments, 0, 0) == 0)
        return true;
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                 message ? message : "(null)");
    std::fflush(stderr);
    return false;
}

// Writes what a command-line user has always seen for a picture that did not load.
void report_load_failure(const load_result& result, const char* path)
{
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "libpng warning: %s\n", warning.c_str());
    // The command line has always been silent about a file that is not a PNG,
    // and has put the path only before these two texts.
    switch (result.failure) {
    case load_failure::none:
    case load_failure::not_png: break;
    case load_failure::cannot_open: errx(1, "%s: %s", path, describe(result).c_str());
    case load_failure::too_large:
        std::fprintf(stderr, "%s: %s\n", path, describe(result).c_str());
        break;
    default: std::fprintf(stderr, "%s\n", describe(result).c_str()); break;
    }
}

struct state_closer {
    void operator()(lua_State* L) const { lua_close(L); }
};

} // namespace

int tilvert(int argc, char** argv)
{
    if (argc < 1)
        usage();

    // The ways out through exit() leave the state open; it stays reachable
    // until the process ends.
    static lua_State* L;
    L = luaL_newstate();
    if (!L)
        errx(1, "can't create lua state");
    luaL_openlibs(L);

    const int top = lua_gettop(L);
    load_converter(L, argv[0]);
    const bool loaded = lua_gettop(L) > top;

    if (argc == 1)
        usage();

    register_functions(L);
    set_options(L, argc, argv);

    // The chunk's top level defines convert and help; its errors are silent,
    // and when nothing was loaded there is nothing to run.
    if (loaded)
        lua_pcall(L, 0, 0, 0);
    lua_settop(L, top);

    const char* last = argv[argc - 1];
    if (std::strcmp(last, "help") == 0) {
        std::unique_ptr<lua_State, state_closer> state(L);
        return call_script(L, "help", 0) ? 0 : 1;
    }

    // A script that declares its palettes takes pictures of any colour type.
    load_result loaded_picture = load_png(last, palettes_declared(L));
    report_load_failure(loaded_picture, last);
    if (!loaded_picture.pic)
        return 1;
    std::vector<std::string> errors = prepare_declared(L, loaded_picture, last);
    for (const std::string& error : errors)
        std::fprintf(stderr, "%s: %s\n", last, error.c_str());
    if (!errors.empty())
        return 1;

    std::unique_ptr<lua_State, state_closer> state(L);
    publish_picture(L, std::shared_ptr<picture>(std::move(loaded_picture.pic)));
    std::string filename = cut_extension(last);
    std::string name = last_component(filename);
    lua_pushstring(L, filename.c_str());
    lua_pushstring(L, name.c_str());
    bool done = call_script(L, "convert", 2);
    publish_picture(L, nullptr);
    return done ? 0 : 1;
}
