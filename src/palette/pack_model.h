#pragma once
// The packer's own model of the problem, shared by the heuristics and the
// exact search: colour sets as items of ascending colour numbers, packed
// into bins, and the bitsets that bins are kept in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline size_t words_for(size_t bits)
{
    return bits / 64 + (bits % 64 != 0);
}

inline bool test_bit(const uint64_t* w, uint32_t i)
{
    return (w[i >> 6] >> (i & 63)) & 1;
}

inline void set_bit(uint64_t* w, uint32_t i)
{
    w[i >> 6] |= uint64_t(1) << (i & 63);
}

inline void clear_bit(uint64_t* w, uint32_t i)
{
    w[i >> 6] &= ~(uint64_t(1) << (i & 63));
}

inline int64_t ceil_div(int64_t a, int64_t b)
{
    return a <= 0 ? 0 : (a + b - 1) / b;
}

using item = std::span<const uint32_t>;

// Sets of ascending colour numbers in one block.
struct item_list {
    std::vector<uint32_t> colours;
    std::vector<size_t> start{0};

    size_t size() const { return start.size() - 1; }
    item operator[](size_t x) const { return {colours.data() + start[x], start[x + 1] - start[x]}; }
    void add(item colours_of)
    {
        colours.insert(colours.end(), colours_of.begin(), colours_of.end());
        start.push_back(colours.size());
    }
};

// The sets left to pack, largest first, then in lexicographic order: nothing
// here depends on the input order.
struct instance {
    int cap = 0;
    uint32_t colours = 0;
    size_t words = 0; // of a colour bitset
    item_list items;
};

struct packing {
    int bins = 0;
    std::vector<int> bin_of; // per item; -1 while unplaced
};

constexpr int unplaced = -1;

inline int shared_colours(const uint64_t* bits, item colours_of)
{
    int shared = 0;
    for (uint32_t c : colours_of)
        shared += test_bit(bits, c);
    return shared;
}
