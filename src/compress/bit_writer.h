#pragma once
// Bits most significant first, in bytes that join the stream when their first
// bit is written: aPLib's tag bytes and ZX0's bit bytes sit where the
// decoder needs them, between the plain bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

struct bit_writer {
    std::vector<uint8_t>& out;
    size_t byte = 0;
    uint8_t mask = 0;
};

inline void put_bit(bit_writer& w, unsigned bit)
{
    if (w.mask == 0) {
        w.byte = w.out.size();
        w.out.push_back(0);
        w.mask = 0x80;
    }
    if (bit)
        w.out[w.byte] |= w.mask;
    w.mask >>= 1;
}

// Bits in v from the highest one set: what the gamma codes are built on.
inline int bit_length(uint32_t v)
{
    return std::bit_width(v);
}
