// The LZ formats of the 8- and 16-bit SDKs: aPLib, ZX0 (current and classic)
// and SGDK's LZ4W.
//
// aPLib and ZX0 carry state from token to token (the last offset, and
// whether the last token was a literal), so their parse keeps at each
// position the cheapest few arrivals with distinct states, costed in bits,
// and follows the cheapest one back from the end. The input is parsed in
// blocks to bound the memory this takes; the state at a block's end starts
// the next one.

#include "compress/internal.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace {

constexpr int slots = 8;                   // arrivals kept per position
constexpr uint32_t block_size = 1u << 18;  // positions parsed at once
constexpr uint32_t longest_length = 65535; // the 8-bit depackers count in 16 bits
constexpr uint32_t unreached = UINT32_MAX;
// How hard the parse looks: match finding compares up to `nice` bytes and
// visits `depth` positions per search; every length up to `relax` is tried,
// and beyond it only the whole match; a match of `skip` or more is taken
// whole without parsing the positions inside it. Up to 1 MB, far beyond the
// usual console graphics, the output stays within 0.05% of a search with no
// such limits; larger inputs trade a little size for time.
struct effort {
    uint32_t nice, depth, relax, skip;
};

effort effort_for(size_t size)
{
    return size <= (1u << 20) ? effort{1024, 256, 64, 4096} : effort{512, 64, 32, 512};
}

// Arrival at a position: the cost so far, the last offset, and the token
// that got here (`from` is its arrival slot at the position it started).
struct arrival {
    uint32_t cost;
    uint32_t offset;
    uint32_t length; // of the token; of the literal run so far for ZX0 literals
    uint8_t from;
    uint8_t kind;
};

struct token {
    uint8_t kind;
    uint32_t length;
    uint32_t offset;
};

// Keeps the `slots` cheapest arrivals sorted by cost, one per state; `state`
// tells two arrivals' states apart beyond their offsets.
template <class State> void offer(arrival* list, uint8_t& count, const arrival& a, State state)
{
    if (count == slots && list[slots - 1].cost <= a.cost)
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
    int i = count < slots ? count++ : slots - 1;
    for (; i > 0 && list[i - 1].cost > a.cost; --i)
        list[i] = list[i - 1];
    list[i] = a;
}

// The matches at `pos`, cut to `room` and with the longest followed past the
// tree's comparison limit; returns their count. Lengths stay increasing.
size_t matches_at(match_tree<uint8_t>& tree, uint32_t pos, uint32_t room, match* found)
{
    size_t count = match_tree_search<uint8_t, true>(tree, pos, found);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t length = std::min(found[i].length, room);
        if (kept > 0 && found[kept - 1].length >= length)
            break;
        found[kept++] = {length, found[i].distance};
    }
    if (kept > 0 && found[kept - 1].length == tree.nice && room > tree.nice) {
        match& m = found[kept - 1];
        m.length += match_length(tree.data, pos + m.length, m.distance, room - m.length);
    }
    return kept;
}

// Lengths tried for one match: all of them up to `limit`, and beyond it only
// the whole match, which is as good as certain to win there.
template <class Relax> void for_lengths(uint32_t first, uint32_t last, uint32_t limit, Relax relax)
{
    for (uint32_t length = first; length <= last && length <= limit; ++length)
        relax(length);
    if (last > limit && first <= last)
        relax(last);
}

// ---- aPLib ----

// Offsets are unbounded in the format; farther than any console's RAM they
// only slow the search down.
constexpr uint32_t aplib_window = 1u << 17;

enum : uint8_t { ap_start, ap_literal, ap_single, ap_short, ap_repeat, ap_match };

bool ap_after_literal(uint8_t kind)
{
    return kind <= ap_single;
}

uint32_t gamma_bits(uint32_t v)
{
    return 2 * uint32_t(bit_length(v) - 1);
}

void put_gamma(bit_writer& w, uint32_t v)
{
    for (int i = bit_length(v) - 2; i >= 0; --i) {
        put_bit(w, (v >> i) & 1);
        put_bit(w, i > 0);
    }
}

// Lengths of `10` matches are stored minus this, by offset range.
uint32_t aplib_bonus(uint32_t offset)
{
    return offset < 128 ? 2 : offset < 1280 ? 0 : offset < 32000 ? 1 : 2;
}

uint32_t aplib_match_bits(uint32_t offset, uint32_t length, bool after_literal)
{
    return 2 + gamma_bits((offset >> 8) + (after_literal ? 3 : 2)) + 8 +
           gamma_bits(length - aplib_bonus(offset));
}

// The `111` token's 4-bit field for the byte at `pos`: 0 for a zero byte,
// else the nearest distance 1..15 holding the same byte; -1 when neither.
int aplib_single(const uint8_t* data, uint32_t pos)
{
    if (data[pos] == 0)
        return 0;
    for (uint32_t o = 1; o <= 15 && o <= pos; ++o)
        if (data[pos - o] == data[pos])
            return int(o);
    return -1;
}

// ---- ZX0 ----

constexpr uint32_t zx0_window = 32640, zx0_classic_window = 2048;

enum : uint8_t { zx_start, zx_literal, zx_repeat, zx_match };

uint32_t elias_bits(uint32_t v)
{
    return 2 * uint32_t(bit_length(v) - 1) + 1;
}

// Interlaced Elias gamma; the first bit goes into bit 0 of out[first_byte]
// when that is given (the spare bit of ZX0's offset byte).
void put_elias(bit_writer& w, uint32_t v, bool invert, size_t first_byte = SIZE_MAX)
{
    auto bit = [&](unsigned b) {
        if (first_byte != SIZE_MAX) {
            w.out[first_byte] |= uint8_t(b);
            first_byte = SIZE_MAX;
        } else {
            put_bit(w, b);
        }
    };
    for (int i = bit_length(v) - 2; i >= 0; --i) {
        bit(0);
        bit(((v >> i) & 1) ^ (invert ? 1 : 0));
    }
    bit(1);
}

uint32_t zx0_msb(uint32_t offset)
{
    return ((offset - 1) >> 7) + 1;
}

// Follows the cheapest arrival at `end` back to `start`, appending the
// tokens in stream order; returns that arrival. Arrivals of `literal_kind`
// are one byte on from the one before them.
arrival trace_back(const std::vector<arrival>& arrivals, uint32_t start, uint32_t end,
                   uint8_t literal_kind, std::vector<token>& tokens)
{
    const size_t first = tokens.size();
    const arrival last = arrivals[size_t(end - start) * slots];
    uint32_t pos = end;
    int slot = 0;
    while (pos > start) {
        const arrival& a = arrivals[size_t(pos - start) * slots + size_t(slot)];
        tokens.push_back({a.kind, a.length, a.offset});
        pos -= a.kind == literal_kind ? 1 : a.length;
        slot = a.from;
    }
    std::reverse(tokens.begin() + ptrdiff_t(first), tokens.end());
    return last;
}

} // namespace

std::vector<uint8_t> compress_aplib(const uint8_t* data, size_t size)
{
    if (size == 0)
        throw std::invalid_argument("aplib: empty data cannot be compressed (the stream starts "
                                    "with the first byte)");
    check_position_range("aplib", size);
    const uint32_t n = uint32_t(size);
    match_tree<uint8_t> tree;
    const effort e = effort_for(size);
    match_tree_init(tree, data, n, aplib_window, e.nice, e.depth);
    std::vector<match> found(e.nice + 1);
    match_tree_search<uint8_t, true>(tree, 0, found.data());

    auto state = [](uint8_t kind) { return ap_after_literal(kind); };
    std::vector<token> tokens;
    std::vector<arrival> arrivals;
    std::vector<uint8_t> counts;
    arrival carried{0, 0, 0, 0, ap_start};
    for (uint32_t start = 1; start < n;) {
        const uint32_t end = std::min(n, start + block_size);
        arrivals.resize(size_t(end - start + 1) * slots);
        counts.assign(end - start + 1, 0);
        arrivals[0] = carried;
        counts[0] = 1;
        for (uint32_t p = start; p < end;) {
            arrival* here = &arrivals[size_t(p - start) * slots];
            const uint8_t count = counts[p - start];
            const uint32_t room = std::min(end - p, longest_length);
            const size_t found_count = matches_at(tree, p, room, found.data());
            if (count == 0) {
                ++p;
                continue;
            }
            auto to = [&](uint32_t length, const arrival& a) {
                offer(&arrivals[size_t(p + length - start) * slots], counts[p + length - start], a,
                      state);
            };

            const int single = aplib_single(data, p);
            const arrival* after_literal = nullptr;
            const arrival* after_match = nullptr;
            uint32_t longest = found_count > 0 ? found[found_count - 1].length : 0;
            for (uint8_t i = 0; i < count; ++i) {
                const arrival& a = here[i];
                to(1, {a.cost + (single >= 0 ? 7u : 9u), a.offset, 1, i,
                       single >= 0 ? ap_single : ap_literal});
                if (!ap_after_literal(a.kind)) {
                    if (!after_match)
                        after_match = &a;
                    continue;
                }
                if (!after_literal)
                    after_literal = &a;
                if (a.offset == 0)
                    continue;
                const uint32_t repeat = match_length(data, p, a.offset, room);
                longest = std::max(longest, repeat);
                for_lengths(2, repeat, e.relax, [&](uint32_t length) {
                    to(length, {a.cost + 4 + gamma_bits(length), a.offset, length, i, ap_repeat});
                });
            }

            // `110`: lengths 2 and 3 at offsets below 128, whatever the state.
            for (uint32_t length = 2; length <= 3; ++length)
                for (size_t k = 0; k < found_count; ++k)
                    if (found[k].length >= length) {
                        if (found[k].distance < 128)
                            to(length, {here[0].cost + 11, found[k].distance, length, 0, ap_short});
                        break;
                    }
            // `10`: each length at the nearest offset that reaches it.
            uint32_t covered = 1;
            for (size_t k = 0; k < found_count; ++k) {
                const uint32_t offset = found[k].distance;
                const uint32_t first = std::max(covered + 1, 2 + aplib_bonus(offset));
                for_lengths(first, found[k].length, e.relax, [&](uint32_t length) {
                    uint32_t cost = unreached;
                    uint8_t from = 0;
                    if (after_literal) {
                        cost = after_literal->cost + aplib_match_bits(offset, length, true);
                        from = uint8_t(after_literal - here);
                    }
                    if (after_match) {
                        const uint32_t c =
                            after_match->cost + aplib_match_bits(offset, length, false);
                        if (c < cost) {
                            cost = c;
                            from = uint8_t(after_match - here);
                        }
                    }
                    to(length, {cost, offset, length, from, ap_match});
                });
                covered = found[k].length;
            }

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
        carried = trace_back(arrivals, start, end, ap_literal, tokens);
        carried.cost = 0;
        start = end;
    }

    std::vector<uint8_t> out{data[0]};
    bit_writer w{out};
    bool after_literal = true;
    uint32_t pos = 1;
    for (const token& t : tokens) {
        switch (t.kind) {
        case ap_literal:
            put_bit(w, 0);
            out.push_back(data[pos]);
            break;
        case ap_single: {
            const int o = aplib_single(data, pos);
            for (int b : {1, 1, 1, o >> 3 & 1, o >> 2 & 1, o >> 1 & 1, o & 1})
                put_bit(w, unsigned(b));
            break;
        }
        case ap_short:
            for (int b : {1, 1, 0})
                put_bit(w, unsigned(b));
            out.push_back(uint8_t(t.offset << 1 | (t.length - 2)));
            break;
        case ap_repeat:
            put_bit(w, 1);
            put_bit(w, 0);
            put_gamma(w, 2);
            put_gamma(w, t.length);
            break;
        default:
            put_bit(w, 1);
            put_bit(w, 0);
            put_gamma(w, (t.offset >> 8) + (after_literal ? 3 : 2));
            out.push_back(uint8_t(t.offset));
            put_gamma(w, t.length - aplib_bonus(t.offset));
            break;
        }
        after_literal = ap_after_literal(t.kind);
        pos += t.length;
    }
    for (int b : {1, 1, 0})
        put_bit(w, unsigned(b));
    out.push_back(0); // end marker: the short match with offset 0
    return out;
}

std::vector<uint8_t> compress_zx0(const uint8_t* data, size_t size, bool classic)
{
    const char* name = classic ? "zx0classic" : "zx0";
    if (size == 0)
        throw std::invalid_argument(std::string(name) +
                                    ": empty data cannot be compressed (the stream starts with "
                                    "at least one literal)");
    check_position_range(name, size);
    const uint32_t n = uint32_t(size);
    match_tree<uint8_t> tree;
    const effort e = effort_for(size);
    match_tree_init(tree, data, n, classic ? zx0_classic_window : zx0_window, e.nice, e.depth);
    std::vector<match> found(e.nice + 1);

    auto state = [](uint8_t kind) { return kind == zx_literal; };
    std::vector<token> tokens;
    std::vector<arrival> arrivals;
    std::vector<uint8_t> counts;
    arrival carried{0, 1, 0, 0, zx_start};
    for (uint32_t start = 0; start < n;) {
        const uint32_t end = std::min(n, start + block_size);
        arrivals.resize(size_t(end - start + 1) * slots);
        counts.assign(end - start + 1, 0);
        arrivals[0] = carried;
        counts[0] = 1;
        for (uint32_t p = start; p < end;) {
            arrival* here = &arrivals[size_t(p - start) * slots];
            const uint8_t count = counts[p - start];
            const uint32_t room = std::min(end - p, longest_length);
            const size_t found_count = matches_at(tree, p, room, found.data());
            if (count == 0) {
                ++p;
                continue;
            }
            auto to = [&](uint32_t length, const arrival& a) {
                offer(&arrivals[size_t(p + length - start) * slots], counts[p + length - start], a,
                      state);
            };

            uint32_t longest = found_count > 0 ? found[found_count - 1].length : 0;
            for (uint8_t i = 0; i < count; ++i) {
                const arrival& a = here[i];
                if (a.kind != zx_literal) {
                    // The first block's leading bit is not written.
                    to(1, {a.cost + (p == 0 ? 0u : 1u) + elias_bits(1) + 8, a.offset, 1, i,
                           zx_literal});
                    continue;
                }
                if (a.length < longest_length) {
                    const uint32_t c = a.cost + 8 + elias_bits(a.length + 1) - elias_bits(a.length);
                    // A literal arrival is one byte on from the one before it.
                    arrival next{c, a.offset, a.length + 1, i, zx_literal};
                    offer(&arrivals[size_t(p + 1 - start) * slots], counts[p + 1 - start], next,
                          state);
                }
                const uint32_t repeat = match_length(data, p, a.offset, room);
                longest = std::max(longest, repeat);
                for_lengths(1, repeat, e.relax, [&](uint32_t length) {
                    to(length, {a.cost + 1 + elias_bits(length), a.offset, length, i, zx_repeat});
                });
            }
            uint32_t covered = 1;
            for (size_t k = 0; k < found_count; ++k) {
                const uint32_t offset = found[k].distance;
                const uint32_t base = here[0].cost + 1 + elias_bits(zx0_msb(offset)) + 7;
                for_lengths(covered + 1, found[k].length, e.relax, [&](uint32_t length) {
                    to(length, {base + elias_bits(length - 1), offset, length, 0, zx_match});
                });
                covered = found[k].length;
            }

            if (longest >= e.skip) {
                for (uint32_t q = p + 1; q < p + longest; ++q)
                    match_tree_search<uint8_t, true>(tree, q, found.data());
                p += longest;
            } else {
                ++p;
            }
        }
        if (counts[end - start] == 0)
            throw std::length_error(std::string(name) +
                                    ": more than 65535 bytes without a match to break them");
        carried = trace_back(arrivals, start, end, zx_literal, tokens);
        carried.cost = 0;
        start = end;
    }

    std::vector<uint8_t> out;
    bit_writer w{out};
    const bool invert = !classic;
    uint32_t pos = 0;
    for (size_t i = 0; i < tokens.size();) {
        const token& t = tokens[i];
        if (t.kind == zx_literal) {
            // Each literal arrival is one byte; the run is the group of them.
            size_t run = 0;
            while (i + run < tokens.size() && tokens[i + run].kind == zx_literal)
                ++run;
            if (pos > 0)
                put_bit(w, 0);
            put_elias(w, uint32_t(run), false);
            out.insert(out.end(), data + pos, data + pos + run);
            pos += uint32_t(run);
            i += run;
            continue;
        }
        if (t.kind == zx_repeat) {
            put_bit(w, 0);
            put_elias(w, t.length, false);
        } else {
            put_bit(w, 1);
            put_elias(w, zx0_msb(t.offset), invert);
            out.push_back(uint8_t((127 - ((t.offset - 1) & 127)) << 1));
            put_elias(w, t.length - 1, false, out.size() - 1);
        }
        pos += t.length;
        ++i;
    }
    put_bit(w, 1);
    put_elias(w, 256, invert);
    return out;
}

namespace {

// ---- LZ4W ----

constexpr uint32_t lz4w_window = 16385; // the 68000 routine's reach; SGDK's packer stops at 16384
constexpr uint32_t lz4w_short_window = 256, lz4w_short_max = 16, lz4w_long_max = 257;
constexpr uint32_t lz4w_literals_max = 15;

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
    match_tree_init(tree, words.data(), n, lz4w_window, lz4w_long_max, effort_for(size).depth);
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
