#pragma once
// The native functions of the tilvert library and of its handles' methods,
// by the file that defines them; init.cpp registers them.

#include <lua.hpp>

#include <cstdint>
#include <vector>

// picture.cpp: picture handles.
int picture_width(lua_State* L);
int picture_height(lua_State* L);
int picture_filename(lua_State* L);
int picture_depth(lua_State* L);
int picture_colours(lua_State* L);
int picture_palette(lua_State* L);
int picture_pixel(lua_State* L);
int picture_pixels(lua_State* L);
int picture_row(lua_State* L);

// tiles.cpp: tilvert.tileset, tile set and map handles.
int new_tileset(lua_State* L);
int tileset_add(lua_State* L);
int tileset_count(lua_State* L);
int tileset_side(lua_State* L);
int tileset_tile(lua_State* L);
int tileset_pixels(lua_State* L);
int tileset_checksums(lua_State* L);
int map_width(lua_State* L);
int map_height(lua_State* L);
int map_size(lua_State* L);
int map_cell(lua_State* L);
int map_tiles(lua_State* L);
int map_hflips(lua_State* L);
int map_vflips(lua_State* L);
int map_lines(lua_State* L);
int map_other_lines(lua_State* L);
int map_max_indices(lua_State* L);
int map_encode(lua_State* L);

// encoders.cpp.
int bytes_from_table(lua_State* L);
int encode_packed_tiles(lua_State* L);
int encode_planar_tiles(lua_State* L);
int hex(lua_State* L);
// The planes (at `planes_arg`) and bit places (the table at `places_arg`) of
// a planar format, checked; previews read planar tiles with them too.
std::vector<uint32_t> check_places_arg(lua_State* L, int planes_arg, int places_arg);

// previews.cpp.
int decode_packed_tiles(lua_State* L);
int decode_planar_tiles(lua_State* L);
int reorder(lua_State* L);
int draw(lua_State* L);
int write_screen(lua_State* L);

// utilities.cpp.
int load_picture(lua_State* L);
int is_directory(lua_State* L);
int write_png(lua_State* L);
int compress_data(lua_State* L);
int cut_sprites(lua_State* L);
