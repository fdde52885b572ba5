/*
 * Alpha settling and index unpacking on single rows, shared by both readers.
 */
#include "png/rows.h"

#include "png/limits.h"

#include <cstddef>
#include <cstring>

void settle_alpha(uint8_t* row, uint32_t width, uint32_t y, load_result& result)
{
    // Nearly every row holds only 0 and 255: found without a branch per pixel.
    unsigned partial = 0;
    for (uint32_t x = 0; x < width; ++x)
        partial |= (row[size_t(x) * 4 + 3] + 1u) & 0xfe;
    if (partial == 0)
        return;
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t& alpha = row[size_t(x) * 4 + 3];
        if (alpha == 0 || alpha == 255)
            continue;
        if (result.partial_alpha++ == 0) {
            result.first_partial_x = x;
            result.first_partial_y = y;
        }
        alpha = alpha >= half_alpha ? 255 : 0;
    }
}

void unpack_row(const uint8_t* packed, uint8_t* out, uint32_t width, int depth)
{
    if (depth == 8) {
        std::memcpy(out, packed, width);
        return;
    }
    const unsigned mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < width; ++x) {
        size_t bit = size_t(x) * depth;
        // Indices are taken from the high bits down: depth 2 and x 5 give bit 10, byte 1 and shift
        // 4.
        out[x] = (packed[bit / 8] >> (8 - depth - bit % 8)) & mask;
    }
}
