#pragma once

#include <cstdint>

// A channel value c scaled to `bits` bits: c x (2^bits - 1) / 255, rounded
// down, of which only the low 8 bits are kept (0 for bits of 0 or less, all
// 32 mask bits from 32 on).
uint8_t scale_channel(uint8_t c, int64_t bits);
