/* A native module that is not linked against the engine: every lua_ and luaL_
   call must bind to the engine inside the program that loads it. */
#include <lauxlib.h>
#include <lua.h>

static int twice(lua_State* L)
{
    lua_Integer n = luaL_checkinteger(L, 1);
    lua_pushfstring(L, "%d from the module", (int)(2 * n));
    return 1;
}

int luaopen_probe_module(lua_State* L)
{
    static const luaL_Reg functions[] = {{"twice", twice}, {NULL, NULL}};
    luaL_register(L, "probe_module", functions);
    return 1;
}
