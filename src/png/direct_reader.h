#pragma once
// The common truecolour PNG (8-bit RGB or RGBA, not interlaced, nothing
// unusual in its chunks) read without libpng: inflated whole by libdeflate
// and unfiltered with vector instructions, several times faster. Anything
// else, including every damaged file, is left to libpng, so that its
// messages and warnings are the ones the user sees.

#include "png/load_result.h"

#include <cstdio>

// Reads `file`, positioned just past the signature, into `result` as
// load_png would with any colour type allowed, and returns true; or returns
// false, with `result` and the file position untouched, when libpng must
// read the file.
bool read_png_direct(std::FILE* file, load_result& result);
