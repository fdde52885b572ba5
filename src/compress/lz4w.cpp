// SGDK's LZ4W: big-endian words, in segments of literal words and a match.

#include "compress/encoders.h"
#include "compress/lz_parse.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t lz4w_window = 16385; // the 68000 routine's reach; SGDK's packer stops at 16384
constexpr uint32_t lz4w_short_window = 256, lz4w_short_max = 16, lz4w_long_max = 257;
constexpr uint32_t lz4w_literals_max = 15;
constexpr uint32_t unreached = UINT32_MAX;

} // namespace

// Costs in words: a segment header carries up to 15 literal words and one
// match, or literals alone; a far or long match adds an offset word. The
// programme is exact: cost[q] is the least for the first q words ending on a
// segment boundary, and the literal words before a match are the cheapest of
// the 16 ways to end the segment before it.
std::vector<uint8_t> compress_lz4w(const uint8_t* data, size_t size)
{
    check_position_range("lz4w", size);
    const uint32_t n = uint32_t(size / 2);
    std::vector<uint16_t> words(n);
    for (uint32_t i = 0; i < n; ++i)
        words[i] = uint16_t(data[2 * i] << 8 | data[2 * i + 1]);

    match_tree<uint16_t> tree;
    // As deep a search as aPLib and ZX0 make on data of this size.
    match_tree_init(tree, words.data(), n, lz4w_window, lz4w_long_max, lz_effort_for(size).depth);
    match found[lz4w_long_max + 1];
    constexpr uint32_t ring = 512; // costs from 15 back to 257 ahead
    std::array<uint32_t, ring> cost;
    cost.fill(unreached);
    cost[0] = 0;
    // The segment ending at each word: its match length (0 for literals
    // alone) in bits 0-8, its literal count in bits 9-12; and the match's
    // distance, with bit 15 set for the short form.
    std::vector<uint16_t> taken(size_t(n) + 1, 0), distance(size_t(n) + 1, 0);
    for (uint32_t q = 0;; ++q) {
        uint32_t& here = cost[q % ring];
        uint32_t before = here, literals = 0; // best segment end before a match at q
        for (uint32_t k = 1; k <= lz4w_literals_max && k <= q; ++k) {
            const uint32_t c = cost[(q - k) % ring];
            if (c + 1 + k < here) {
                here = c + 1 + k;
                taken[q] = uint16_t(k << 9);
            }
            if (c + k < before) {
                before = c + k;
                literals = k;
            }
        }
        if (q == n)
            break;
        cost[(q + lz4w_long_max + 1) % ring] = unreached;
        const size_t count = match_tree_search<uint16_t, true>(tree, q, found);
        uint32_t near = 0, far = 0, near_distance = 0, far_distance = 0;
        for (size_t k = 0; k < count; ++k) {
            if (found[k].distance <= lz4w_short_window) {
                near = std::min(found[k].length, lz4w_short_max);
                near_distance = found[k].distance;
            }
            far = found[k].length;
            far_distance = found[k].distance;
        }
        for (uint32_t length = 2; length <= far; ++length) {
            const bool is_short = length <= near;
            if (!is_short && length < 3)
                continue;
            uint32_t& target = cost[(q + length) % ring];
            if (before + (is_short ? 1 : 2) < target) {
                target = before + (is_short ? 1 : 2);
                taken[q + length] = uint16_t(literals << 9 | length);
                distance[q + length] = uint16_t(is_short ? 0x8000 | near_distance : far_distance);
            }
        }
    }

    std::vector<uint32_t> ends; // of the segments, last first
    for (uint32_t q = n; q > 0; q -= (taken[q] & 0x1FF) + (taken[q] >> 9))
        ends.push_back(q);
    std::vector<uint8_t> out;
    auto put_word = [&](uint32_t w) {
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
    };
    for (size_t i = ends.size(); i-- > 0;) {
        const uint32_t end = ends[i], length = taken[end] & 0x1FF, literals = taken[end] >> 9;
        const uint32_t at = end - length - literals;
        const bool is_short = distance[end] & 0x8000;
        const uint32_t d = distance[end] & 0x7FFF;
        uint32_t header = literals << 12;
        if (length > 0 && is_short)
            header |= (length - 1) << 8 | (d - 1);
        else if (length > 0)
            header |= length - 2;
        put_word(header);
        out.insert(out.end(), data + 2 * size_t(at), data + 2 * size_t(at + literals));
        if (length > 0 && !is_short)
            put_word((0x10000u - (d - 1)) & 0x7FFF);
    }
    put_word(0);
    if (size % 2 != 0)
        put_word(0x8000 | data[size - 1]);
    else
        put_word(0);
    return out;
}
