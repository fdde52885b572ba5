#pragma once

#include <cstddef>
#include <cstdint>

// Writes the s x s tile `src` mirrored by `type` (0 none, 1 left-right,
// 2 top-bottom, 3 both) into `dst`; the two blocks must not overlap.
void mirror(const uint8_t* src, uint8_t* dst, size_t s, int type);

// True when tile `a` equals tile `b` mirrored by `type`.
bool equals_mirrored(const uint8_t* a, const uint8_t* b, size_t s, int type);
