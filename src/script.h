#pragma once
// The boundary between the program and converter scripts: the only part that
// speaks to the engine.

#include "picture.h"

#include <lua.hpp>

#include <memory>

// Sets the twelve documented functions as globals in their order, opens the
// `tilvert` library and its handle types, and makes the built-in helper
// modules available to `require`.
void register_functions(lua_State* L);

// Makes `pic` the run's picture and sets the global img to its handle; null
// forgets the picture (img is then left alone).
void publish_picture(lua_State* L, std::shared_ptr<picture> pic);
