#include "driver.h"

#include "embedded.h"
#include "errx.h"
#include "load_png.h"
#include "path_name.h"
#include "script.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

} // namespace

int tilvert(int argc, char** argv)
{
    if (argc < 1)
        usage();

    // Static: on the ways out that leave the state open, it stays reachable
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
        lua_getglobal(L, "help");
        lua_call(L, 0, 0);
        lua_close(L);
        return 0;
    }

    // The picture lives until the process ends: scripts hold a bare pointer to it.
    static std::unique_ptr<image> picture;
    picture = load_png(last);
    if (!picture)
        return 1;
    publish_picture(L, picture.get());

    lua_getglobal(L, "convert");
    std::string filename = cut_extension(last);
    std::string name = last_component(filename);
    lua_pushstring(L, filename.c_str());
    lua_pushstring(L, name.c_str());
    lua_call(L, 2, 0);
    lua_close(L);
    return 0;
}
