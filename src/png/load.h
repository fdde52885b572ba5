#pragma once
// Loading a PNG: the file opened and its signature checked, then read by the
// direct reader or by libpng.

#include "png/limits.h"
#include "png/load_result.h"

#include <string>

// Why the load failed, in the words that scripts and the command line show
// after the path: empty when it did not fail.
std::string describe(const load_result& result);

// Reads the paletted PNG at `path`. With `any_colour_type`, a greyscale or
// truecolour PNG (any depth, with or without alpha or tRNS, interlaced or
// not) loads too, into `rgba` with 16-bit channels rounded to 8 bits; alpha
// is then only ever 0 or 255 (see half_alpha). A paletted PNG always loads
// as indices, untouched. The common truecolour files are read without
// libpng (see png/direct_reader.h) unless `libpng_only`, which tests compare
// against.
load_result load_png(const char* path, bool any_colour_type = false, bool libpng_only = false);
