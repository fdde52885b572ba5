// aPLib, as SGDK's aplib_unpack and the 8-bit depackers read it: the first
// byte as is, then tokens behind tag bits, ending with a short match of
// offset 0.

#include "compress/bit_writer.h"
#include "compress/encoders.h"
#include "compress/lz_parse.h"

#include <algorithm>
#include <stdexcept>

namespace {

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

} // namespace

std::vector<uint8_t> compress_aplib(const uint8_t* data, size_t size)
{
    if (size == 0)
        throw std::invalid_argument("aplib: empty data cannot be compressed (the stream starts "
                                    "with the first byte)");
    check_position_range("aplib", size);
    const lz_effort e = lz_effort_for(size);

    // The tokens leaving a position, in an order that decides ties.
    auto relax = [&](const lz_site& s, auto&& to) {
        const uint32_t p = s.pos;
        const int single = aplib_single(data, p);
        const lz_arrival* after_literal = nullptr;
        const lz_arrival* after_match = nullptr;
        uint32_t longest = 0;
        for (uint8_t i = 0; i < s.count; ++i) {
            const lz_arrival& a = s.here[i];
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
            const uint32_t repeat = match_length(data, p, a.offset, s.room);
            longest = std::max(longest, repeat);
            lz_for_lengths(2, repeat, e.relax, [&](uint32_t length) {
                to(length, {a.cost + 4 + gamma_bits(length), a.offset, length, i, ap_repeat});
            });
        }

        // `110`: lengths 2 and 3 at offsets below 128, whatever the state.
        for (uint32_t length = 2; length <= 3; ++length)
            for (size_t k = 0; k < s.found_count; ++k)
                if (s.found[k].length >= length) {
                    if (s.found[k].distance < 128)
                        to(length, {s.here[0].cost + 11, s.found[k].distance, length, 0, ap_short});
                    break;
                }
        // `10`: each length at the nearest offset that reaches it.
        uint32_t covered = 1;
        for (size_t k = 0; k < s.found_count; ++k) {
            const uint32_t offset = s.found[k].distance;
            const uint32_t first = std::max(covered + 1, 2 + aplib_bonus(offset));
            lz_for_lengths(first, s.found[k].length, e.relax, [&](uint32_t length) {
                uint32_t cost = UINT32_MAX;
                uint8_t from = 0;
                if (after_literal) {
                    cost = after_literal->cost + aplib_match_bits(offset, length, true);
                    from = uint8_t(after_literal - s.here);
                }
                if (after_match) {
                    const uint32_t c = after_match->cost + aplib_match_bits(offset, length, false);
                    if (c < cost) {
                        cost = c;
                        from = uint8_t(after_match - s.here);
                    }
                }
                to(length, {cost, offset, length, from, ap_match});
            });
            covered = s.found[k].length;
        }
        return longest;
    };
    std::vector<lz_token> tokens;
    // A literal leaves every position, so every position is reached.
    if (!lz_parse(
            data, uint32_t(size), aplib_window, e, 1, {0, 0, 0, 0, ap_start}, ap_literal,
            [](uint8_t kind) { return ap_after_literal(kind); }, relax, tokens))
        throw std::logic_error("aplib: the parse left a position unreached");

    std::vector<uint8_t> out{data[0]};
    bit_writer w{out};
    bool after_literal = true;
    uint32_t pos = 1;
    for (const lz_token& t : tokens) {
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
