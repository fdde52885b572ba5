#pragma once
// The boundary between the program and converter scripts: the only part that
// speaks to the engine.

#include "png/load.h"
#include "png/picture.h"

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

// Sets the twelve documented functions as globals in their order, opens the
// `tilvert` library and its handle types, and makes the built-in helper
// modules available to `require`.
void register_functions(lua_State* L);

// Whether the script declared its palettes (the global `palettes`): then a
// picture of any colour type may load, and is prepared by prepare_declared.
bool palettes_declared(lua_State* L);

// For a script that declared its palettes: warns about partial alpha and
// packs a truecolour picture into the declared lines (or pins or moves a
// paletted one as the declaration asks). Returns the reasons it could not,
// one line each, or nothing when it is done.
std::vector<std::string> prepare_declared(lua_State* L, load_result& result, const char* path);

// Makes `pic` the run's picture and sets the global img to its handle; null
// forgets the picture (img is then left alone).
void publish_picture(lua_State* L, std::shared_ptr<picture> pic);
