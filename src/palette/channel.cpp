#include "palette/channel.h"

namespace {

uint32_t get_num_from_bits(int64_t n)
{
    if (n <= 0)
        return 0;
    if (n >= 32)
        return UINT32_MAX;
    return (uint32_t(1) << n) - 1;
}

} // namespace

uint8_t scale_channel(uint8_t c, int64_t bits)
{
    // The product needs 40 bits once bits reach 24.
    return static_cast<uint8_t>(uint64_t(c) * get_num_from_bits(bits) / 255);
}
