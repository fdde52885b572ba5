#pragma once
// The twelve global functions every converter script has always had, and the
// run's picture and tile state they share. init.cpp sets them as globals.

#include "png/picture.h"

#include <lua.hpp>

#include <memory>

// Makes `pic` the run's picture and sets the global img to its handle; null
// forgets the picture (img is then left alone). Either way the tiles of
// make_tiles are forgotten.
void publish_picture(lua_State* L, std::shared_ptr<picture> pic);

int make_tiles(lua_State* L);
int get_tile(lua_State* L);
int get_map(lua_State* L);
int get_mapsize(lua_State* L);
int get_palette(lua_State* L);
int get_filename(lua_State* L);
int get_width(lua_State* L);
int get_height(lua_State* L);
int bitshift(lua_State* L);
// bitor and bitand are reserved words in C++, hence the trailing underscores.
int bitor_(lua_State* L);
int bitand_(lua_State* L);
int bitxor_(lua_State* L);
