#pragma once

#include "image.h"

#include <lua.hpp>

#include <cstdint>

// Cuts the picture into tiles of side s (at least 1) and, with `merge`,
// replaces every tile that repeats an earlier one, also mirrored, by a
// reference to it. Replaces the picture's tile state only when complete.
// Returns the new tile count: unique tiles when merging, all otherwise.
uint32_t build_tiles(image& picture, int64_t s, bool merge);

// The lowest mirror type m for which `candidate` mirrored by m equals `stored`,
// or -1: checksum [0] of the stored tile against the candidate's four
// checksums, each match confirmed by the pixels so that a CRC collision never
// merges two different tiles.
int cmp_tile(const tile_entry& stored, const uint8_t* stored_pixels, const tile_entry& candidate,
             const uint8_t* candidate_pixels, size_t s);

// Script functions.
int make_tiles(lua_State* L);
int get_tile(lua_State* L);
int get_width(lua_State* L);
int get_height(lua_State* L);
