// GBDK's gb_decompress format: byte runs, word runs, back references and
// literal blocks of up to 64 units each.

#include "compress/encoders.h"
#include "compress/matches.h"
#include "compress/window_minimum.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint32_t gb_count_max = 64; // of every command
constexpr uint32_t gb_window = 65535; // back references add a 16-bit value
constexpr uint32_t unreached = UINT32_MAX;

enum : uint8_t { gb_literals, gb_byte_run, gb_word_run, gb_copy };

} // namespace

// The least cost of the first p bytes takes the best command ending at p:
// literal blocks (1 + k bytes) and runs (2 bytes, 3 for word runs) from a
// sliding window of starts, back references (3 bytes) relaxed forward from
// where they start, at every length up to the longest match.
std::vector<uint8_t> compress_gbcompress(const uint8_t* data, size_t size)
{
    check_position_range("gbcompress", size);
    const uint32_t n = uint32_t(size);
    constexpr uint32_t ring = 256; // costs from 128 back to 64 ahead
    std::array<uint32_t, ring> cost;
    cost.fill(unreached);
    cost[0] = 0;
    std::vector<uint8_t> kind(size_t(n) + 1, gb_literals), length_taken(size_t(n) + 1, 0);
    std::vector<uint16_t> distance(n, 0);

    match_tree<uint8_t> tree;
    match_tree_init(tree, data, n, gb_window, gb_count_max, 64);
    match found[gb_count_max + 1];
    window_minimum literals, byte_runs, word_runs[2]; // keys: cost - start, and cost
    uint32_t run_start = 0, pair_start = 0; // where the equal bytes and the period-2 bytes begin
    for (uint32_t p = 0;; ++p) {
        uint32_t& here = cost[p % ring];
        if (p > 0) {
            auto take = [&](uint32_t start, int64_t c, uint8_t k) {
                if (c < here) {
                    here = uint32_t(c);
                    kind[p] = k;
                    length_taken[p] = uint8_t(p - start - 1);
                }
            };
            literals.drop_below(p > gb_count_max ? p - gb_count_max : 0);
            take(literals.best().index, literals.best().key + p + 1, gb_literals);

            if (p >= 2 && data[p - 1] != data[p - 2])
                run_start = p - 1;
            if (p >= 3 && data[p - 1] != data[p - 3])
                pair_start = p - 2;
            if (p >= 2 && p - 2 >= run_start)
                byte_runs.push(p - 2, cost[(p - 2) % ring]);
            byte_runs.drop_below(std::max(run_start, p > gb_count_max ? p - gb_count_max : 0));
            if (!byte_runs.empty())
                take(byte_runs.best().index, byte_runs.best().key + 2, gb_byte_run);

            window_minimum& words = word_runs[p % 2];
            if (p >= 2 && p - 2 >= pair_start)
                words.push(p - 2, cost[(p - 2) % ring]);
            words.drop_below(std::max(pair_start, p > 2 * gb_count_max ? p - 2 * gb_count_max : 0));
            if (!words.empty())
                take(words.best().index, words.best().key + 3, gb_word_run);
        }
        if (p == n)
            break;
        // The slot 64 ahead, last used 192 back, takes relaxations from here on.
        cost[(p + gb_count_max) % ring] = unreached;
        literals.push(p, int64_t(here) - p);
        const size_t count = match_tree_search<uint8_t, true>(tree, p, found);
        if (count == 0)
            continue;
        const match longest = found[count - 1];
        distance[p] = uint16_t(longest.distance);
        for (uint32_t length = 1; length <= longest.length; ++length) {
            uint32_t& target = cost[(p + length) % ring];
            if (here + 3 < target) {
                target = here + 3;
                kind[p + length] = gb_copy;
                length_taken[p + length] = uint8_t(length - 1);
            }
        }
    }

    std::vector<uint32_t> ends;
    for (uint32_t p = n; p > 0; p -= length_taken[p] + 1u)
        ends.push_back(p);
    std::vector<uint8_t> out;
    uint32_t start = 0;
    for (size_t i = ends.size(); i-- > 0;) {
        const uint32_t end = ends[i], length = end - start;
        switch (kind[end]) {
        case gb_literals:
            out.push_back(uint8_t(0xC0 | (length - 1)));
            out.insert(out.end(), data + start, data + end);
            break;
        case gb_byte_run:
            out.push_back(uint8_t(length - 1));
            out.push_back(data[start]);
            break;
        case gb_word_run:
            out.push_back(uint8_t(0x40 | (length / 2 - 1)));
            out.push_back(data[start]);
            out.push_back(data[start + 1]);
            break;
        default: {
            const uint32_t v = 0x10000u - distance[start];
            out.push_back(uint8_t(0x80 | (length - 1)));
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
            break;
        }
        }
        start = end;
    }
    out.push_back(0);
    return out;
}
