#pragma once
// Any PNG read through libpng: paletted ones as indices, the others (when
// allowed) as 8-bit RGBA. Its errors and warnings are collected, never printed.

#include "png/load_result.h"

#include <cstdio>

// Reads `file`, positioned just past the signature, into `result`, whose
// picture holds the file name: the picture filled, or it reset and the
// failure set. `any_colour_type` as for load_png.
void read_png_libpng(std::FILE* file, bool any_colour_type, load_result& result);
