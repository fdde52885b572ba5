// ZX0, forward: the current stream (v2) and the classic one (v1) with every
// offset within 2 KB, for the PC Engine SDK.

#include "compress/bit_writer.h"
#include "compress/encoders.h"
#include "compress/lz_parse.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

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

} // namespace

std::vector<uint8_t> compress_zx0(const uint8_t* data, size_t size, bool classic)
{
    const char* name = classic ? "zx0classic" : "zx0";
    if (size == 0)
        throw std::invalid_argument(std::string(name) +
                                    ": empty data cannot be compressed (the stream starts with "
                                    "at least one literal)");
    check_position_range(name, size);
    const lz_effort e = lz_effort_for(size);

    // The tokens leaving a position, in an order that decides ties.
    auto relax = [&](const lz_site& s, auto&& to) {
        const uint32_t p = s.pos;
        uint32_t longest = 0;
        for (uint8_t i = 0; i < s.count; ++i) {
            const lz_arrival& a = s.here[i];
            if (a.kind != zx_literal) {
                // The first block's leading bit is not written.
                to(1,
                   {a.cost + (p == 0 ? 0u : 1u) + elias_bits(1) + 8, a.offset, 1, i, zx_literal});
                continue;
            }
            if (a.length < lz_longest_length) {
                const uint32_t c = a.cost + 8 + elias_bits(a.length + 1) - elias_bits(a.length);
                // A literal arrival is one byte on from the one before it.
                to(1, {c, a.offset, a.length + 1, i, zx_literal});
            }
            const uint32_t repeat = match_length(data, p, a.offset, s.room);
            longest = std::max(longest, repeat);
            lz_for_lengths(1, repeat, e.relax, [&](uint32_t length) {
                to(length, {a.cost + 1 + elias_bits(length), a.offset, length, i, zx_repeat});
            });
        }
        uint32_t covered = 1;
        for (size_t k = 0; k < s.found_count; ++k) {
            const uint32_t offset = s.found[k].distance;
            const uint32_t base = s.here[0].cost + 1 + elias_bits(zx0_msb(offset)) + 7;
            lz_for_lengths(covered + 1, s.found[k].length, e.relax, [&](uint32_t length) {
                to(length, {base + elias_bits(length - 1), offset, length, 0, zx_match});
            });
            covered = s.found[k].length;
        }
        return longest;
    };
    std::vector<lz_token> tokens;
    if (!lz_parse(
            data, uint32_t(size), classic ? zx0_classic_window : zx0_window, e, 0,
            {0, 1, 0, 0, zx_start}, zx_literal, [](uint8_t kind) { return kind == zx_literal; },
            relax, tokens))
        throw std::length_error(std::string(name) +
                                ": more than 65535 bytes without a match to break them");

    std::vector<uint8_t> out;
    bit_writer w{out};
    const bool invert = !classic;
    uint32_t pos = 0;
    for (size_t i = 0; i < tokens.size();) {
        const lz_token& t = tokens[i];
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
