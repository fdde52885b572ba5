/*
 * Decodes one stream in a named format, as strictly as a checker needs: decompress_check wraps the
 * bytes in a reader and hands it to one decoder per format. Every decoder pulls bytes and bits
 * through that shared reader and reports any malformed input by throwing std::runtime_error
 * through fail. Each decoder ends by insisting that the stream is used up exactly: the LZ77 and
 * RLE decoders allow only zero padding to a multiple of 4, and the others allow no bytes at all.
 * An unknown format name throws std::invalid_argument instead.
 */
#include "decompress_check.h"

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(what);
}

// Holds only a reference to the stream, so the stream must outlive it. byte() and bit() share pos,
// so byte-aligned fields can be read between bits: a bit byte is taken at pos when needed, and
// later byte() calls continue after it.
struct reader {
    const std::vector<uint8_t>& s;
    size_t pos = 0;
    uint8_t bits = 0; // of the current bit byte
    int left = 0;

    uint8_t byte()
    {
        if (pos >= s.size())
            fail("stream ends early");
        return s[pos++];
    }
    // The leftover bits of a bit byte stay in bits and left while byte() reads on, and they are
    // used before the next byte is taken.
    unsigned bit() // most significant first, a new byte when needed
    {
        if (left == 0) {
            bits = byte();
            left = 8;
        }
        --left;
        return (bits >> left) & 1;
    }
    void at_end() const
    {
        if (pos != s.size())
            fail("bytes after the end of the stream");
    }
};

// Copies `length` units from `distance` back, one at a time (overlap repeats).
void copy(std::vector<uint8_t>& out, size_t distance, size_t length)
{
    if (distance == 0 || distance > out.size())
        fail("reference before the start");
    for (size_t i = 0; i < length; ++i)
        out.push_back(out[out.size() - distance]);
}

// After the type byte comes a 24-bit little-endian size: 10 00 01 00 gives 0x100.
size_t gba_header(reader& r, uint8_t type)
{
    if (r.byte() != type)
        fail("wrong GBA header");
    size_t size = r.byte();
    size |= size_t(r.byte()) << 8;
    size |= size_t(r.byte()) << 16;
    return size;
}

// The stream's total length must be a multiple of 4, and at most 3 bytes may follow end, all of
// them zero.
void gba_end(const reader& r, size_t end)
{
    if (r.s.size() % 4 != 0 || r.s.size() - end > 3)
        fail("GBA stream not padded to 4 bytes");
    for (size_t i = end; i < r.s.size(); ++i)
        if (r.s[i] != 0)
            fail("padding is not zero");
}

std::vector<uint8_t> lz77(reader& r)
{
    const size_t size = gba_header(r, 0x10);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const uint8_t flags = r.byte();
        // Flag bits are taken most significant first, and the loop stops partway through a flag
        // byte once size is reached.
        for (int b = 7; b >= 0 && out.size() < size; --b) {
            if (!(flags >> b & 1)) {
                out.push_back(r.byte());
                continue;
            }
            const uint8_t b0 = r.byte(), b1 = r.byte();
            // The high nibble gives a length of 3 to 18, and 12 bits give distance disp + 1. For
            // example, b0 = 0x20 and b1 = 0x05 copy 5 bytes from 6 back.
            const size_t disp = size_t(b0 & 15) << 8 | b1, length = (b0 >> 4) + 3u;
            if (disp == 0)
                fail("lz77 match at distance 1");
            if (out.size() + length > size)
                fail("match past the size");
            copy(out, disp + 1, length);
        }
    }
    gba_end(r, r.pos);
    return out;
}

std::vector<uint8_t> rle(reader& r)
{
    const size_t size = gba_header(r, 0x30);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const uint8_t flag = r.byte();
        // With bit 7 set, the next byte repeats 3 to 130 times; with it clear, 1 to 128 literal
        // bytes follow.
        const size_t count = (flag & 0x7F) + (flag & 0x80 ? 3u : 1u);
        if (out.size() + count > size)
            fail("block past the size");
        if (flag & 0x80)
            out.insert(out.end(), count, r.byte());
        else
            for (size_t i = 0; i < count; ++i)
                out.push_back(r.byte());
    }
    gba_end(r, r.pos);
    return out;
}

std::vector<uint8_t> huffman(reader& r, int symbol_bits)
{
    const size_t size = gba_header(r, uint8_t(0x20 | symbol_bits));
    // table is the position of the tree-size byte, which is also node 0. The tree occupies (byte +
    // 1) * 2 bytes, and the bitstream must start on a 4-byte boundary after it.
    const size_t table = r.pos, table_size = (size_t(r.byte()) + 1) * 2;
    if (table + table_size > r.s.size() || (table + table_size) % 4 != 0)
        fail("bad tree size");
    r.pos = table + table_size;
    // The BIOS fills whole 32-bit words, so it decodes up to a multiple of 4 bytes.
    const size_t symbols = (size + 3) / 4 * 4 * size_t(8 / symbol_bits);
    std::vector<uint8_t> out;
    uint32_t word = 0;
    int left = 0;
    for (size_t k = 0; k < symbols; ++k) {
        size_t node = 1;
        bool leaf = false;
        while (!leaf) {
            if (left == 0) {
                word = 0;
                for (int i = 0; i < 4; ++i)
                    word |= uint32_t(r.byte()) << (8 * i);
                left = 32;
            }
            const unsigned bit = (word >> --left) & 1;
            const uint8_t value = r.s[table + node];
            // Bit 7 of a node marks its 0 child as a leaf, and bit 6 marks its 1 child.
            leaf = value & (bit ? 0x40 : 0x80);
            // The children lie in the pair after (node & ~1) plus (offset + 1) * 2. From root node
            // 1 with offset 0, bit 0 leads to node 2 and bit 1 to node 3.
            node = (node & ~size_t(1)) + (size_t(value & 0x3F) + 1) * 2 + bit;
            if (node >= table_size)
                fail("tree node outside the table");
        }
        const uint8_t symbol = r.s[table + node];
        if (symbol >> symbol_bits)
            fail("symbol too large");
        // With 4-bit symbols, even symbols fill the low nibble of a new byte and odd symbols fill
        // the high nibble.
        if (symbol_bits == 8)
            out.push_back(symbol);
        else if (k % 2 == 0)
            out.push_back(symbol);
        else
            out.back() |= uint8_t(symbol << 4);
    }
    r.at_end();
    out.resize(size);
    return out;
}

std::vector<uint8_t> aplib(reader& r)
{
    std::vector<uint8_t> out{r.byte()};
    // The first bit is appended to an initial 1, and more bits follow while a continuation bit is
    // 1, so the value is at least 2. The bits 1 then 0 give 3.
    auto gamma = [&]() {
        size_t v = 1;
        do {
            v = v << 1 | r.bit();
            if (v > (size_t(1) << 40))
                fail("gamma too long");
        } while (r.bit());
        return v;
    };
    bool after_literal = true;
    size_t offset = 0;
    for (;;) {
        if (!r.bit()) {
            out.push_back(r.byte());
            after_literal = true;
        } else if (!r.bit()) {
            const size_t g = gamma();
            // Right after a literal, a gamma value of 2 reuses the last offset and reads only a
            // new length.
            if (after_literal && g == 2) {
                if (offset == 0)
                    fail("repeat match before any match");
                copy(out, offset, gamma());
            } else {
                offset = (g - (after_literal ? 3 : 2)) * 256 + r.byte();
                size_t length = gamma();
                // The length grows with the offset. For example, offset 100 with gamma 2 copies 4
                // bytes, and offset 500 with gamma 2 copies 2 bytes.
                length += offset < 128 ? 2 : offset < 1280 ? 0 : offset < 32000 ? 1 : 2;
                copy(out, offset, length);
            }
            after_literal = false;
        } else if (!r.bit()) {
            const uint8_t b = r.byte();
            if (b == 0)
                break;
            if (b == 1)
                fail("short match at offset 0");
            offset = b >> 1;
            copy(out, offset, 2u + (b & 1));
            after_literal = false;
        } else {
            // The prefix 111 reads a 4-bit offset for a single byte, and offset 0 writes a zero
            // byte.
            unsigned o = 0;
            for (int i = 0; i < 4; ++i)
                o = o << 1 | r.bit();
            if (o == 0)
                out.push_back(0);
            else
                copy(out, o, 1);
            after_literal = true;
        }
    }
    r.at_end();
    return out;
}

std::vector<uint8_t> lz4w(reader& r)
{
    std::vector<uint8_t> out;
    for (;;) {
        const unsigned header = unsigned(r.byte()) << 8 | r.byte();
        // The header holds 4 bits of literal word count, 4 bits of m and 8 bits of o, all counted
        // in 2-byte words. For example, 0x4103 copies 8 literal bytes and then 4 bytes from 8
        // back.
        const unsigned literals = header >> 12, m = header >> 8 & 15, o = header & 0xFF;
        if (header == 0)
            break;
        for (unsigned i = 0; i < literals * 2; ++i)
            out.push_back(r.byte());
        if (m != 0) {
            copy(out, (o + 1) * 2, (m + 1) * 2);
        } else if (o != 0) {
            const unsigned w = unsigned(r.byte()) << 8 | r.byte();
            if (w & 0x8000)
                fail("copy from the packed stream");
            // The extra word is a negative 15-bit distance in words.
            const size_t offset = ((0x10000u - w) & 0x7FFF) + 1;
            copy(out, offset * 2, (o + 2) * 2);
        }
    }
    // A final pair starting with 0x80 adds one odd trailing byte; otherwise the pair must be 00
    // 00.
    const uint8_t last = r.byte(), value = r.byte();
    if (last == 0x80)
        out.push_back(value);
    else if (last != 0 || value != 0)
        fail("bad final word");
    r.at_end();
    return out;
}

std::vector<uint8_t> zx0(reader& r, bool classic)
{
    std::vector<uint8_t> out;
    bool backtrack = false;
    uint8_t last_byte = 0;
    auto bit = [&]() -> unsigned {
        // After an offset byte, its low bit serves as the next control bit instead of one from the
        // stream.
        if (backtrack) {
            backtrack = false;
            return last_byte & 1;
        }
        return r.bit();
    };
    auto elias = [&](bool invert) {
        size_t v = 1;
        while (!bit()) {
            // A control bit of 0 is followed by a data bit, and invert flips each data bit.
            v = v << 1 | (bit() ^ (invert ? 1u : 0u));
            if (v > 0xFFFF)
                fail("Elias value beyond 16 bits");
        }
        return v;
    };
    size_t offset = 1;
    bool new_offset = false; // else a literal block; the first one has no leading bit
    for (;;) {
        if (!new_offset) {
            for (size_t n = elias(false); n > 0; --n)
                out.push_back(r.byte());
            if (!bit()) {
                copy(out, offset, elias(false));
                new_offset = bit();
            } else {
                new_offset = true;
            }
            continue;
        }
        const size_t msb = elias(!classic);
        if (msb == 256)
            break;
        if (msb > 255)
            fail("offset code beyond 256");
        last_byte = r.byte();
        // For example, msb 1 with byte 0xFE gives 128 - 127, which is offset 1, so the offset is
        // always at least 1.
        offset = msb * 128 - (last_byte >> 1);
        if (classic && offset > 2048)
            fail("classic offset beyond the 2 KB window");
        backtrack = true;
        // A new-offset match copies at least 2 bytes.
        copy(out, offset, elias(false) + 1);
        new_offset = bit();
    }
    r.at_end();
    return out;
}

std::vector<uint8_t> gbcompress(reader& r)
{
    std::vector<uint8_t> out;
    for (uint8_t token; (token = r.byte()) != 0;) {
        const size_t count = (token & 0x3F) + 1u;
        // The top two bits choose a byte run, a pair run, a back copy or literals, and the low six
        // bits give a count from 1 to 64.
        switch (token >> 6) {
        case 0: out.insert(out.end(), count, r.byte()); break;
        case 1: {
            const uint8_t a = r.byte(), b = r.byte();
            for (size_t i = 0; i < count; ++i) {
                out.push_back(a);
                out.push_back(b);
            }
            break;
        }
        case 2: {
            const unsigned v = r.byte() | unsigned(r.byte()) << 8;
            // The distance is read as a negative 16-bit value, so v = 0xFFFE means 2 back.
            copy(out, (0x10000u - v) & 0xFFFF, count);
            break;
        }
        default:
            for (size_t i = 0; i < count; ++i)
                out.push_back(r.byte());
        }
    }
    r.at_end();
    return out;
}

std::vector<uint8_t> nesrle(reader& r)
{
    const uint8_t tag = r.byte();
    std::vector<uint8_t> out;
    for (;;) {
        const uint8_t b = r.byte();
        if (b != tag) {
            out.push_back(b);
            continue;
        }
        // The tag followed by 0 ends the stream. Any other count repeats the last output byte that
        // many more times.
        const uint8_t n = r.byte();
        if (n == 0)
            break;
        if (out.empty())
            fail("run before any byte");
        out.insert(out.end(), n, out.back());
    }
    r.at_end();
    return out;
}

} // namespace

std::vector<uint8_t> decompress_check(std::string_view format, const std::vector<uint8_t>& stream)
{
    reader r{stream};
    if (format == "lz77")
        return lz77(r);
    if (format == "rle")
        return rle(r);
    if (format == "huffman")
        return huffman(r, 8);
    if (format == "huffman4")
        return huffman(r, 4);
    if (format == "aplib")
        return aplib(r);
    if (format == "lz4w")
        return lz4w(r);
    if (format == "zx0" || format == "zx0classic")
        return zx0(r, format == "zx0classic");
    if (format == "gbcompress")
        return gbcompress(r);
    if (format == "nesrle")
        return nesrle(r);
    throw std::invalid_argument("no decoder for " + std::string(format));
}
