#pragma once
// Palettes that a script declares (the global `palettes`): a picture of any
// colour type then loads, and is packed into the declared lines, pinned to a
// palette file's lines, or moved to the first line asked for.

#include "png/load.h"

#include <lua.hpp>

#include <string>
#include <vector>

// Whether the script declared its palettes.
bool palettes_declared(lua_State* L);

// For a script that declared its palettes: warns about partial alpha and
// prepares the loaded picture as the declaration asks. Returns the reasons it
// could not, one line each, or nothing when it is done; a declaration of the
// wrong shape gives one reason starting "palettes: ".
std::vector<std::string> prepare_declared(lua_State* L, load_result& result, const char* path);
