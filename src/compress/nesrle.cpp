// neslib's vram_unrle format: a tag byte, then bytes, with runs marked by
// the tag and a count.

#include "compress/encoders.h"

#include <array>
#include <stdexcept>

// The tag is the lowest byte value the data lacks. A run of k equal bytes is
// the byte, then tag + 255 for each full 255 repeats, then the rest either
// written out (1 or 2 repeats, as cheap) or as tag + count.
std::vector<uint8_t> compress_nesrle(const uint8_t* data, size_t size)
{
    std::array<bool, 256> used{};
    for (size_t i = 0; i < size; ++i)
        used[data[i]] = true;
    int tag = 0;
    while (tag < 256 && used[size_t(tag)])
        ++tag;
    if (tag == 256)
        throw std::invalid_argument("nesrle: the data uses all 256 byte values, so no tag byte "
                                    "is left to mark runs");
    std::vector<uint8_t> out{uint8_t(tag)};
    for (size_t i = 0; i < size;) {
        size_t run = 1;
        while (i + run < size && data[i + run] == data[i])
            ++run;
        out.push_back(data[i]);
        size_t repeats = run - 1;
        for (; repeats >= 255; repeats -= 255) {
            out.push_back(uint8_t(tag));
            out.push_back(255);
        }
        if (repeats >= 3) {
            out.push_back(uint8_t(tag));
            out.push_back(uint8_t(repeats));
        } else {
            out.insert(out.end(), repeats, data[i]);
        }
        i += run;
    }
    out.push_back(uint8_t(tag));
    out.push_back(0);
    return out;
}
