/*
 * Gives tests a Lua state with the program's functions registered and, optionally, a picture
 * loaded from a PNG the way the program loads files, then runs snippets and turns their results
 * into text. The picture stays published to Lua for the object's lifetime and is withdrawn before
 * the state closes.
 */
#include "script_env.h"

#include "lua/init.h"
#include "lua/legacy.h"
#include "png/load.h"
#include "run.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Tables show only their array part, 1 to lua_objlen, each element rendered in turn, so {1,{2}}
// prints as {1,{2}}; functions, userdata and the like print their type name.
std::string render(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER: {
        char text[64];
        std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, index));
        return text;
    }
    case LUA_TSTRING: return std::string(1, '"').append(lua_tostring(L, index)).append(1, '"');
    case LUA_TTABLE: {
        std::string text = "{";
        int count = int(lua_objlen(L, index));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, index, i);
            if (i > 1)
                text += ',';
            text += render(L, lua_gettop(L));
            lua_pop(L, 1);
        }
        return text + "}";
    }
    default: return lua_typename(L, lua_type(L, index));
    }
}

} // namespace

std::shared_ptr<picture> load_picture(const png_picture& p)
{
    temp_dir dir;
    write_png(dir.file("p.png"), p);
    load_result loaded = load_png(dir.file("p.png").c_str());
    if (!loaded.pic)
        throw std::runtime_error("test picture did not load: " + loaded.message);
    return std::move(loaded.pic);
}

script_env::script_env() : L_(luaL_newstate())
{
    luaL_openlibs(L_);
    register_functions(L_);
}

script_env::script_env(const png_picture& p) : script_env()
{
    picture_ = load_picture(p);
    publish_picture(L_, picture_);
}

script_env::~script_env()
{
    if (picture_)
        publish_picture(L_, nullptr); // the program's functions forget it with us
    lua_close(L_);
}

std::string script_env::eval(const std::string& code)
{
    // Results, all of them through LUA_MULTRET, lie above this top, and setting the top back to it
    // on either path leaves the stack as it was.
    int top = lua_gettop(L_);
    if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != 0 ||
        lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
        std::string message = std::string("error: ").append(lua_tostring(L_, -1));
        lua_settop(L_, top);
        return message;
    }
    std::string text;
    for (int i = top + 1; i <= lua_gettop(L_); ++i)
        text += (i > top + 1 ? ", " : "") + render(L_, i);
    lua_settop(L_, top);
    return text;
}
