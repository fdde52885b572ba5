#pragma once
// What loading a PNG gives: the picture, or why it did not load. The readers
// fill it; they never print: the caller decides what the user sees.

#include "png/picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Why a picture did not load.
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
