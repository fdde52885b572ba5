#pragma once

#include "image.h"

#include <cstdint>
#include <memory>

// Reads the paletted PNG at `path`. Returns null after writing the reason to
// the standard streams (nothing at all for a file that is not a PNG); ends the
// process through errx when the file cannot be opened or read.
std::unique_ptr<image> load_png(const char* path);

// Spreads one packed row of `depth`-bit indices (1, 2, 4 or 8) to one byte per pixel.
void unpack_row(const uint8_t* packed, uint8_t* out, uint32_t width, int depth);
