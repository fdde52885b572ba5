#pragma once
// The match finder of the LZ formats and gbcompress: the common length of two
// texts, and binary trees of earlier positions that list the useful matches
// at each position.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// Positions are 32-bit throughout; refuses larger data with std::length_error.
void check_position_range(std::string_view format, size_t size);

// How many units a and b have in common from `length` on, up to `limit`;
// compares eight bytes at a time.
template <class Unit>
inline uint32_t common_length(const Unit* a, const Unit* b, uint32_t length, uint32_t limit)
{
    constexpr uint32_t step = 8 / sizeof(Unit);
    while (length + step <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(x ^ y)
                                                                       : std::countl_zero(x ^ y);
            return length + uint32_t(bit) / (8 * sizeof(Unit));
        }
        length += step;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

// The length of the match at `distance` from `pos`, counted up to `limit`.
template <class Unit>
inline uint32_t match_length(const Unit* data, uint32_t pos, uint32_t distance, uint32_t limit)
{
    return common_length(data + pos, data + pos - distance, 0, limit);
}

struct match {
    uint32_t length;
    uint32_t distance;
};

// Binary trees of earlier positions, one per hash of the next two units,
// ordered by the text that follows each position and with newer positions
// nearer the root (the scheme of LZMA's bt finders). A search walks from the
// newest position to older ones, so the first position seen at each length is
// the nearest one of that length: the matches found are exactly the useful
// ones, each longer and farther than the one before. Texts are compared up to
// `nice` units; two positions equal that far are treated as equal, and the
// older one leaves the tree (the newer one serves every later search better).
template <class Unit> struct match_tree {
    const Unit* data = nullptr;
    uint32_t size = 0;
    uint32_t window = 0; // largest distance
    uint32_t nice = 0;   // comparisons stop here
    uint32_t depth = 0;  // positions visited at most per search
    uint32_t mask = 0;   // of the cyclic node table
    int hash_shift = 0;
    std::vector<uint32_t> head;
    std::vector<uint32_t> child; // smaller and larger subtree of each position
};

constexpr uint32_t no_position = UINT32_MAX;

// Sizes the tree for `size` units at `data`; see match_tree for the rest.
template <class Unit>
void match_tree_init(match_tree<Unit>& t, const Unit* data, uint32_t size, uint32_t window,
                     uint32_t nice, uint32_t depth)
{
    t.data = data;
    t.size = size;
    t.window = window;
    t.nice = nice;
    t.depth = depth;
    const uint32_t nodes = std::bit_ceil(std::max<uint32_t>(std::min(size, window + 1), 2));
    t.mask = nodes - 1;
    t.child.assign(size_t(nodes) * 2, no_position);
    // Fewer heads for small inputs keep their set-up cheap.
    const int hash_bits = std::clamp(int(std::bit_width(size)), 8, sizeof(Unit) == 1 ? 16 : 18);
    t.hash_shift = 32 - hash_bits;
    t.head.assign(size_t(1) << hash_bits, no_position);
}

template <class Unit> inline uint32_t match_tree_hash(const match_tree<Unit>& t, uint32_t pos)
{
    const uint32_t key = uint32_t(t.data[pos]) << (8 * sizeof(Unit)) | t.data[pos + 1];
    return (key * 2654435761u) >> t.hash_shift;
}

// Appends to `out` (room for nice + 1 entries) the matches at `pos` with
// lengths increasing from 2, and returns their count. With Insert, `pos`
// joins the tree; positions must then be inserted in increasing order.
template <class Unit, bool Insert>
size_t match_tree_search(match_tree<Unit>& t, uint32_t pos, match* out)
{
    if (t.size - pos < 2)
        return 0;
    const uint32_t limit = std::min(t.nice, t.size - pos);
    uint32_t& head = t.head[match_tree_hash(t, pos)];
    uint32_t cur = head;
    uint32_t unused[2];
    uint32_t* smaller = unused;    // where the next position below `pos` goes
    uint32_t* larger = unused + 1; // and the next one above
    if constexpr (Insert) {
        head = pos;
        smaller = &t.child[size_t(pos & t.mask) * 2];
        larger = smaller + 1;
    }
    const Unit* text = t.data + pos;
    uint32_t smaller_length = 0, larger_length = 0, best = 1;
    size_t count = 0;
    for (uint32_t visits = t.depth;; --visits) {
        if (cur == no_position || pos - cur > t.window || visits == 0) {
            *smaller = *larger = no_position;
            break;
        }
        uint32_t* pair = &t.child[size_t(cur & t.mask) * 2];
        const Unit* other = t.data + cur;
        const uint32_t length =
            common_length(text, other, std::min(smaller_length, larger_length), limit);
        if (length > best) {
            best = length;
            out[count++] = {length, pos - cur};
        }
        if (length == t.nice) {
            *smaller = pair[0];
            *larger = pair[1];
            break;
        }
        // A text that ends first is the smaller one; `other` is older, so longer.
        if (length == limit || other[length] > text[length]) {
            *larger = cur;
            larger_length = length;
            if constexpr (Insert)
                larger = &pair[0];
            cur = pair[0];
        } else {
            *smaller = cur;
            smaller_length = length;
            if constexpr (Insert)
                smaller = &pair[1];
            cur = pair[1];
        }
    }
    return count;
}
