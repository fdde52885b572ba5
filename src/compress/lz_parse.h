#pragma once
// The optimal parse of aPLib and ZX0. Both carry state from token to token
// (the last offset, and whether the last token was a literal), so the parse
// keeps at each position the cheapest few arrivals with distinct states,
// costed in bits, and follows the cheapest one back from the end. The input
// is parsed in blocks to bound the memory this takes; the state at a block's
// end starts the next one. Each format supplies the tokens that leave a
// position and their costs.

#include "compress/matches.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int lz_slots = 8;                   // arrivals kept per position
constexpr uint32_t lz_block_size = 1u << 18;  // positions parsed at once
constexpr uint32_t lz_longest_length = 65535; // the 8-bit depackers count in 16 bits

// How hard the parse looks: match finding compares up to `nice` bytes and
// visits `depth` positions per search; every length up to `relax` is tried,
// and beyond it only the whole match; a match of `skip` or more is taken
// whole without parsing the positions inside it. Up to 1 MB, far beyond the
// usual console graphics, the output stays within 0.05% of a search with no
// such limits; larger inputs trade a little size for time.
struct lz_effort {
    uint32_t nice, depth, relax, skip;
};

lz_effort lz_effort_for(size_t size);

// Arrival at a position: the cost so far, the last offset, and the token
// that got here (`from` is its arrival slot at the position it started).
struct lz_arrival {
    uint32_t cost;
    uint32_t offset;
    uint32_t length; // of the token; of the literal run so far for ZX0 literals
    uint8_t from;
    uint8_t kind;
};

struct lz_token {
    uint8_t kind;
    uint32_t length;
    uint32_t offset;
};

// A reached position, as the format's relaxation sees it.
struct lz_site {
    uint32_t pos;
    const lz_arrival* here; // its arrivals, cheapest first
    uint8_t count;
    const match* found; // its matches, lengths increasing
    size_t found_count;
    uint32_t room; // longest token that fits before the block's end
};

// Keeps the `lz_slots` cheapest arrivals sorted by cost, one per state;
// `state` tells two arrivals' states apart beyond their offsets.
template <class State>
void lz_offer(lz_arrival* list, uint8_t& count, const lz_arrival& a, State state)
{
    if (count == lz_slots && list[lz_slots - 1].cost <= a.cost)
        return;
    for (int i = 0; i < count; ++i) {
        if (list[i].offset == a.offset && state(list[i].kind) == state(a.kind)) {
            if (list[i].cost <= a.cost)
                return;
            for (int k = i; k + 1 < count; ++k)
                list[k] = list[k + 1];
            --count;
            break;
        }
    }
    int i = count < lz_slots ? count++ : lz_slots - 1;
    for (; i > 0 && list[i - 1].cost > a.cost; --i)
        list[i] = list[i - 1];
    list[i] = a;
}

// Lengths tried for one match: all of them up to `limit`, and beyond it only
// the whole match, which is as good as certain to win there.
template <class Relax>
void lz_for_lengths(uint32_t first, uint32_t last, uint32_t limit, Relax relax)
{
    for (uint32_t length = first; length <= last && length <= limit; ++length)
        relax(length);
    if (last > limit && first <= last)
        relax(last);
}

// The matches at `pos`, cut to `room` and with the longest followed past the
// tree's comparison limit; returns their count. Lengths stay increasing.
size_t lz_matches_at(match_tree<uint8_t>& tree, uint32_t pos, uint32_t room, match* found);

// Follows the cheapest arrival at `end` back to `start`, appending the
// tokens in stream order; returns that arrival. Arrivals of `literal_kind`
// are one byte on from the one before them.
lz_arrival lz_trace_back(const std::vector<lz_arrival>& arrivals, uint32_t start, uint32_t end,
                         uint8_t literal_kind, std::vector<lz_token>& tokens);

// Parses `size` bytes from `first` on (the bytes before it join the match
// finder only) into `tokens`, starting in the state of `carried`. At each
// reached position, relax(site, to) calls to(length, arrival) for every
// token leaving it, and returns the longest repeat match it saw, which with
// the longest match decides whether the parse skips ahead. Returns false when
// no arrival reaches the end of a block.
template <class State, class Relax>
[[nodiscard]] bool lz_parse(const uint8_t* data, uint32_t size, uint32_t window, const lz_effort& e,
                            uint32_t first, lz_arrival carried, uint8_t literal_kind, State state,
                            Relax relax, std::vector<lz_token>& tokens)
{
    match_tree<uint8_t> tree;
    match_tree_init(tree, data, size, window, e.nice, e.depth);
    std::vector<match> found(e.nice + 1);
    for (uint32_t q = 0; q < first; ++q)
        match_tree_search<uint8_t, true>(tree, q, found.data());

    std::vector<lz_arrival> arrivals;
    std::vector<uint8_t> counts;
    for (uint32_t start = first; start < size;) {
        const uint32_t end = std::min(size, start + lz_block_size);
        arrivals.resize(size_t(end - start + 1) * lz_slots);
        counts.assign(end - start + 1, 0);
        arrivals[0] = carried;
        counts[0] = 1;
        for (uint32_t p = start; p < end;) {
            const uint8_t count = counts[p - start];
            const uint32_t room = std::min(end - p, lz_longest_length);
            const size_t found_count = lz_matches_at(tree, p, room, found.data());
            if (count == 0) {
                ++p;
                continue;
            }
            auto to = [&](uint32_t length, const lz_arrival& a) {
                const size_t at = p + length - start;
                lz_offer(&arrivals[at * lz_slots], counts[at], a, state);
            };
            const lz_site site{
                p, &arrivals[size_t(p - start) * lz_slots], count, found.data(), found_count, room};
            const uint32_t repeat = relax(site, to);
            const uint32_t longest =
                std::max(found_count > 0 ? found[found_count - 1].length : 0, repeat);

            // Inside a long match, searching every position buys nothing: the
            // parse jumps over it, only feeding the positions to the tree.
            if (longest >= e.skip) {
                for (uint32_t q = p + 1; q < p + longest; ++q)
                    match_tree_search<uint8_t, true>(tree, q, found.data());
                p += longest;
            } else {
                ++p;
            }
        }
        if (counts[end - start] == 0)
            return false;
        carried = lz_trace_back(arrivals, start, end, literal_kind, tokens);
        carried.cost = 0;
        start = end;
    }
    return true;
}
