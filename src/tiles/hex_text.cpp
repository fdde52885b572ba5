#include "tiles/hex_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

const char hex_digits[] = "0123456789abcdef";

uint64_t read_value(const uint8_t* p, int size, bool big_endian)
{
    uint64_t v = 0;
    for (int b = 0; b < size; ++b)
        v |= uint64_t(p[b]) << (8 * (big_endian ? size - 1 - b : b));
    return v;
}

size_t checked_add(size_t a, size_t b)
{
    size_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        throw std::length_error("text too long");
    return sum;
}

size_t checked_mul(size_t a, size_t b)
{
    size_t product;
    if (__builtin_mul_overflow(a, b, &product))
        throw std::length_error("text too long");
    return product;
}

// Hex digits of `value`: as many as it needs, and at least `least`.
int hex_width(uint64_t value, int least)
{
    const int needed = value == 0 ? 1 : (67 - __builtin_clzll(value)) / 4;
    return std::max(needed, least);
}

char* put_hex(char* p, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = hex_digits[value & 15];
        value >>= 4;
    }
    return p + width;
}

// A text copied as one 16-byte block when it is that short, which is cheaper
// than a copy of its own length; the output keeps room past its end for that.
struct piece {
    char block[16] = {};
    const std::string& text;
    explicit piece(const std::string& s) : text(s)
    {
        if (s.size() <= sizeof block)
            std::memcpy(block, s.data(), s.size());
    }
    char* put(char* p) const
    {
        if (text.size() <= sizeof block)
            std::memcpy(p, block, sizeof block);
        else
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
};

// Room past the text's end for the last block copied and for a group number.
constexpr size_t room = 32;

// group_start split at its "%d", which takes the group's number.
struct group_start {
    std::string head, tail;
    bool numbered = false;
    explicit group_start(const std::string& start)
    {
        const size_t at = start.find("%d");
        numbered = at != std::string::npos;
        head = start.substr(0, numbered ? at : start.size());
        if (numbered)
            tail = start.substr(at + 2);
    }
};

size_t decimal_length(int64_t number)
{
    char text[24];
    return size_t(std::to_chars(text, text + sizeof text, number).ptr - text);
}

} // namespace

std::string hex_text(const uint8_t* data, size_t length, const hex_style& style)
{
    const int size = style.size;
    if (size != 1 && size != 2 && size != 4)
        throw std::invalid_argument("value size must be 1, 2 or 4 bytes");
    if (length % size != 0)
        throw std::invalid_argument("data of " + std::to_string(length) +
                                    " bytes is no whole number of " + std::to_string(size) +
                                    "-byte values");
    const size_t values = length / size;
    if (values == 0)
        return {};
    const size_t per_line = style.per_line ? style.per_line : 1;
    const size_t group = style.group ? style.group : values;
    const int least = std::min(style.digits > 0 ? style.digits : 2 * size, 16);
    // With at least two digits a byte, every value takes exactly `least`.
    const bool fixed = least >= 2 * size;
    const group_start start(style.group_start);

    // The exact length first, so that the text is written through a pointer
    // into one allocation.
    size_t total = checked_mul(values, style.prefix.size());
    if (fixed) {
        total = checked_add(total, checked_mul(values, size_t(least)));
    } else {
        for (size_t v = 0; v < values; ++v)
            total = checked_add(
                total,
                size_t(hex_width(read_value(data + v * size, size, style.big_endian), least)));
    }
    const size_t groups = (values - 1) / group + 1;
    auto lines_of = [&](size_t count) { return count == 0 ? 0 : (count - 1) / per_line + 1; };
    const size_t full = values / group, rest = values % group;
    const size_t lines = checked_add(checked_mul(full, lines_of(group)), lines_of(rest));
    total = checked_add(total, checked_mul(lines, style.line_start.size() + style.line_end.size()));
    total = checked_add(total, checked_mul(values - lines, style.separator.size()));
    total = checked_add(
        total, checked_mul(groups, start.head.size() + start.tail.size() + style.group_end.size()));
    if (start.numbered) {
        int64_t last;
        if (__builtin_add_overflow(style.first_group, int64_t(groups - 1), &last))
            throw std::invalid_argument("group numbers run past the largest integer");
        for (size_t g = 0; g < groups; ++g)
            total = checked_add(total, decimal_length(style.first_group + int64_t(g)));
    }

    std::string out(checked_add(total, room), '\0');
    char* p = out.data();
    const piece separator(style.separator), prefix(style.prefix), line_start(style.line_start),
        line_end(style.line_end), head(start.head), tail(start.tail), group_end(style.group_end);

    // Bytes at a fixed width: each value's text, after a separator, is one
    // block of a table made once.
    constexpr size_t block = sizeof piece::block;
    const size_t entry = style.separator.size() + style.prefix.size() + size_t(least);
    const bool table = size == 1 && fixed && entry <= block;
    std::vector<char> texts;
    if (table) {
        // One block more, for the copy that starts past the last entry's separator.
        texts.assign(257 * block, '\0');
        for (unsigned b = 0; b < 256; ++b) {
            char* t = texts.data() + b * block;
            std::memcpy(t, style.separator.data(), style.separator.size());
            std::memcpy(t + style.separator.size(), style.prefix.data(), style.prefix.size());
            put_hex(t + style.separator.size() + style.prefix.size(), b, least);
        }
    }
    const size_t skip = style.separator.size();

    for (size_t first = 0, g = 0; first < values; first += group, ++g) {
        const size_t stop = std::min(values, first + group);
        p = head.put(p);
        if (start.numbered) {
            p = std::to_chars(p, p + 20, style.first_group + int64_t(g)).ptr;
            p = tail.put(p);
        }
        for (size_t line = first; line < stop; line += per_line) {
            p = line_start.put(p);
            const size_t line_stop = std::min(stop, line + per_line);
            if (table) {
                std::memcpy(p, texts.data() + data[line] * block + skip, block);
                p += entry - skip;
                for (size_t v = line + 1; v < line_stop; ++v) {
                    std::memcpy(p, texts.data() + data[v] * block, block);
                    p += entry;
                }
            } else {
                for (size_t v = line; v < line_stop; ++v) {
                    if (v != line)
                        p = separator.put(p);
                    p = prefix.put(p);
                    const uint64_t value = read_value(data + v * size, size, style.big_endian);
                    p = put_hex(p, value, fixed ? least : hex_width(value, least));
                }
            }
            p = line_end.put(p);
        }
        p = group_end.put(p);
    }
    out.resize(total);
    return out;
}
