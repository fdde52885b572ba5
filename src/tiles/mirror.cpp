/*
 * Mirrors and compares s x s tiles stored one byte per pixel, row by row. mirror writes a flipped
 * copy, while equals_mirrored compares against a flip without building one.
 */
#include "tiles/mirror.h"

#include <algorithm>
#include <cstring>

namespace {

// Each row is reversed in place of the row itself.
void mirror_h(const uint8_t* src, uint8_t* dst, size_t s)
{
    for (size_t r = 0; r < s; ++r)
        std::reverse_copy(src + r * s, src + r * s + s, dst + r * s);
}

// Row r is copied to row s - 1 - r.
void mirror_v(const uint8_t* src, uint8_t* dst, size_t s)
{
    for (size_t r = 0; r < s; ++r)
        std::memcpy(dst + (s - 1 - r) * s, src + r * s, s);
}

void mirror_hv(const uint8_t* src, uint8_t* dst, size_t s)
{
    std::reverse_copy(src, src + s * s, dst); // both flips reverse the whole block
}

} // namespace

void mirror(const uint8_t* src, uint8_t* dst, size_t s, int type)
{
    // Only the low two bits count, so type 4 acts as 0.
    switch (type & 3) {
    case 0: std::memcpy(dst, src, s * s); break;
    case 1: mirror_h(src, dst, s); break;
    case 2: mirror_v(src, dst, s); break;
    case 3: mirror_hv(src, dst, s); break;
    }
}

bool equals_mirrored(const uint8_t* a, const uint8_t* b, size_t s, int type)
{
    const bool h = type & 1, v = type & 2;
    for (size_t r = 0; r < s; ++r) {
        const uint8_t* row_a = a + r * s;
        // A vertical flip reads b's rows from the bottom. A horizontal flip compares columns in
        // reverse.
        const uint8_t* row_b = b + (v ? s - 1 - r : r) * s;
        if (!h) {
            if (std::memcmp(row_a, row_b, s) != 0)
                return false;
        } else {
            for (size_t c = 0; c < s; ++c)
                if (row_a[c] != row_b[s - 1 - c])
                    return false;
        }
    }
    return true;
}
