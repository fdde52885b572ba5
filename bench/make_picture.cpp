// Writes a 16-colour paletted PNG for the converter benchmarks.
//
// Usage: make_picture WIDTH HEIGHT unique|repeated OUT.png
//   unique:   every pixel drawn at random, so nearly every 8x8 tile is new;
//   repeated: tiles drawn from 64 patterns, each possibly mirrored, with one
//             cell in 32 of random pixels, so few tiles survive merging.

#include "png_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

// A fixed generator, so that every run benchmarks the same pictures.
struct lcg {
    uint64_t state = 0x2545f4914f6cdd1dull;
    unsigned next(unsigned bound)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return unsigned((state >> 33) % bound);
    }
};

constexpr unsigned side = 8;
constexpr unsigned patterns = 64;
constexpr unsigned colors = 16;

void fill_unique(png_picture& p, lcg& random)
{
    for (uint8_t& index : p.indices)
        index = uint8_t(random.next(colors));
}

void fill_repeated(png_picture& p, lcg& random)
{
    uint8_t pattern[patterns][side * side];
    for (auto& tile : pattern)
        for (uint8_t& index : tile)
            index = uint8_t(random.next(colors));

    for (size_t ty = 0; ty + side <= p.height; ty += side) {
        for (size_t tx = 0; tx + side <= p.width; tx += side) {
            const bool noise = random.next(32) == 0;
            const uint8_t* tile = pattern[random.next(patterns)];
            const unsigned flip = random.next(4);
            for (unsigned r = 0; r < side; ++r) {
                for (unsigned c = 0; c < side; ++c) {
                    unsigned sr = flip & 2 ? side - 1 - r : r;
                    unsigned sc = flip & 1 ? side - 1 - c : c;
                    p.indices[(ty + r) * p.width + tx + c] =
                        noise ? uint8_t(random.next(colors)) : tile[sr * side + sc];
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_picture WIDTH HEIGHT unique|repeated OUT.png\n");
        return 2;
    }
    const unsigned long width = std::strtoul(argv[1], nullptr, 10);
    const unsigned long height = std::strtoul(argv[2], nullptr, 10);
    const bool unique = std::strcmp(argv[3], "unique") == 0;
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        (!unique && std::strcmp(argv[3], "repeated") != 0)) {
        std::fprintf(stderr, "make_picture: bad size or kind\n");
        return 2;
    }

    png_picture p;
    p.width = uint32_t(width);
    p.height = uint32_t(height);
    p.bit_depth = 4;
    p.palette = test_palette(colors);
    p.indices.resize(size_t(width) * height);
    lcg random;
    if (unique)
        fill_unique(p, random);
    else
        fill_repeated(p, random);
    try {
        write_png(argv[4], p);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
