#pragma once
// The 32 x 8 picture of the Mega Drive converter's worked example
// (examples/logo.png): four tiles side by side, the third the left-right and
// the fourth the top-bottom mirror of the first.

#include "png_writer.h"

#include <string>
#include <vector>

inline const std::vector<std::string> logo_rows = {
    "11110000000000000000111100000003", //
    "12210000022222200000122100000030", //
    "12210000020000200000122100003300", //
    "11110000020110200000111100003300", //
    "00003300020110200033000011110000", //
    "00003300020000200033000012210000", //
    "00000030022222200300000012210000", //
    "00000003000000003000000011110000", //
};

// Black, white, red and (128, 64, 200).
inline const std::vector<uint8_t> logo_palette = {0, 0, 0, 255, 255, 255, 255, 0, 0, 128, 64, 200};

inline png_picture logo_picture()
{
    png_picture p = picture_from_rows(logo_rows, 4);
    p.palette = logo_palette;
    return p;
}
