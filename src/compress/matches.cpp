#include "compress/matches.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t no_position = UINT32_MAX;

template <class Unit> uint32_t match_tree_hash(const match_tree<Unit>& t, uint32_t pos)
{
    const uint32_t key = uint32_t(t.data[pos]) << (8 * sizeof(Unit)) | t.data[pos + 1];
    return (key * 2654435761u) >> t.hash_shift;
}

} // namespace

void check_position_range(std::string_view format, size_t size)
{
    // Positions and their sums stay below 2^32 with room for a match length.
    if (size > UINT32_MAX - (1u << 20))
        throw std::length_error(std::string(format) + ": " + std::to_string(size) +
                                " bytes are too many to compress at once");
}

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

// Bytes for every format but LZ4W, whose units are 16-bit words.
template void match_tree_init(match_tree<uint8_t>&, const uint8_t*, uint32_t, uint32_t, uint32_t,
                              uint32_t);
template void match_tree_init(match_tree<uint16_t>&, const uint16_t*, uint32_t, uint32_t, uint32_t,
                              uint32_t);
template size_t match_tree_search<uint8_t, true>(match_tree<uint8_t>&, uint32_t, match*);
template size_t match_tree_search<uint8_t, false>(match_tree<uint8_t>&, uint32_t, match*);
template size_t match_tree_search<uint16_t, true>(match_tree<uint16_t>&, uint32_t, match*);
