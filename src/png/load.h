#pragma once

#include "png/picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Why a picture did not load. The loader never prints: the caller decides
// what the user sees.
enum class load_failure {
    none,
    cannot_open,  // message: the system's text for errno
    not_png,      // shorter than the signature, or another signature
    read_struct,  // png_create_read_struct failed
    info_struct,  // png_create_info_struct failed
    not_paletted, // a colour type other than palette
    libpng,       // libpng raised an error; message: its text
    too_large,    // beyond max_pixels, or the pixel block could not be had
};

struct load_result {
    std::unique_ptr<picture> pic; // set exactly when failure is none
    load_failure failure = load_failure::none;
    std::string message;
    // libpng's warnings, in the order it raised them, also when the load failed.
    std::vector<std::string> warnings;
    // Pixels whose alpha lies strictly between 0 and 255, and the first of
    // them in row order: their alpha is cut at half_alpha.
    uint64_t partial_alpha = 0;
    uint32_t first_partial_x = 0, first_partial_y = 0;
};

// Why the load failed, in the words that scripts and the command line show
// after the path: empty when it did not fail.
std::string describe(const load_result& result);

// Alpha at or above this draws a pixel opaque; below, transparent.
constexpr uint8_t half_alpha = 128;

// Longer sides are refused: libpng's default limit, set explicitly, so that a
// hostile header is refused before anything large is allocated.
constexpr uint32_t max_png_side = 1000000;

// Ancillary chunks that libpng knows and loading never uses, each name followed
// by a NUL as libpng takes them. Both readers skip them unread: a tiny file
// whose text chunk claims a gigabyte would otherwise cost a gigabyte.
inline constexpr char skipped_png_chunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
    "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int skipped_png_chunk_count = 18;

// Pictures of more pixels than this are refused before anything is allocated.
constexpr uint64_t max_pixels = uint64_t(1) << 30;

// Reads the paletted PNG at `path`. With `any_colour_type`, a greyscale or
// truecolour PNG (any depth, with or without alpha or tRNS, interlaced or
// not) loads too, into `rgba` with 16-bit channels rounded to 8 bits; alpha
// is then only ever 0 or 255 (see half_alpha). A paletted PNG always loads
// as indices, untouched. The common truecolour files are read without
// libpng (see png_direct.h) unless `libpng_only`, which tests compare against.
load_result load_png(const char* path, bool any_colour_type = false, bool libpng_only = false);

// Alpha becomes 0 or 255, cut at half_alpha; the pixels in between are
// counted in `result`, `y` being the row's place in the picture.
void settle_alpha(uint8_t* row, uint32_t width, uint32_t y, load_result& result);

// Spreads one packed row of `depth`-bit indices (1, 2, 4 or 8) to one byte per pixel.
void unpack_row(const uint8_t* packed, uint8_t* out, uint32_t width, int depth);
