#include "compress/matches.h"

#include <stdexcept>
#include <string>

void check_position_range(std::string_view format, size_t size)
{
    // Positions and their sums stay below 2^32 with room for a match length.
    if (size > UINT32_MAX - (1u << 20))
        throw std::length_error(std::string(format) + ": " + std::to_string(size) +
                                " bytes are too many to compress at once");
}
