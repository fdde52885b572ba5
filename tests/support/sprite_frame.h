#pragma once
// Sprite frames drawn from rectangles: for the tests of the cut, which take
// the frame itself, and of sprite output, which draw it into a picture.

#include <cstddef>
#include <cstdint>
#include <vector>

struct frame {
    uint32_t width, height;
    std::vector<uint8_t> opaque;
};

struct area {
    uint32_t x, y, w, h;
    uint8_t index = 1;
};

inline frame filled(uint32_t width, uint32_t height, const std::vector<area>& areas)
{
    frame f{width, height, std::vector<uint8_t>(size_t(width) * height, 0)};
    for (const area& a : areas)
        for (uint32_t y = a.y; y < a.y + a.h; ++y)
            for (uint32_t x = a.x; x < a.x + a.w; ++x)
                f.opaque[size_t(y) * width + x] = a.index;
    return f;
}
