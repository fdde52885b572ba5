#pragma once
// Row work that both PNG readers share.

#include "png/load_result.h"

#include <cstdint>

// Alpha becomes 0 or 255, cut at half_alpha; the pixels in between are
// counted in `result`, `y` being the row's place in the picture.
void settle_alpha(uint8_t* row, uint32_t width, uint32_t y, load_result& result);

// Spreads one packed row of `depth`-bit indices (1, 2, 4 or 8) to one byte per pixel.
void unpack_row(const uint8_t* packed, uint8_t* out, uint32_t width, int depth);
