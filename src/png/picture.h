#pragma once
// A loaded picture: its size, one palette index per pixel and its palette.

#include "png/pixel_block.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct picture {
    std::string filename; // the path exactly as given, extension included
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    // All pixel rows in one block, one palette index per byte; row y starts at
    // y * width. Allocated without zeroing: the loader fills every byte.
    pixel_block pixels;
    std::vector<uint8_t> palette; // red, green, blue per entry
    int num_palette = 0;
    // A picture that was not paletted: red, green, blue, alpha per pixel,
    // row by row, until its colours are packed into palette lines and
    // `pixels` is filled. Null for a paletted picture.
    pixel_block rgba;

    const uint8_t* row(uint32_t y) const { return pixels.get() + size_t(y) * width; }
};

// A rectangle of a picture, in pixels.
struct rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

inline rect whole(const picture& p)
{
    return rect{0, 0, p.width, p.height};
}
