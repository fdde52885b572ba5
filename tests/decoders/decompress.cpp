/*
 * Decodes a compressed byte stream in one of several named formats into a byte vector, and rejects
 * streams that the matching target depacker would not handle. A decoder object holds the input,
 * the read position, the output and an output size limit. Each format function pulls bytes or bits
 * from it, appends literals, runs and back-reference copies, and records match sizes in optional
 * stats. Each function then requires the stream to end exactly where its end marker or padding
 * ends. decompress looks the name up in the decoders table, runs that function on a fresh decoder
 * and takes the output, and every error is thrown as std::runtime_error.
 */
#include "decompress.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Streams without a size in them could describe gigabytes in a few bytes.
constexpr size_t runaway_output = size_t(1) << 26;

// Holds the cursor state shared by all formats: a byte position, an MSB-first bit reader with its
// own tag byte, and the output, whose growth always goes through room so it never exceeds limit_.
class decoder {
  public:
    // The input vector and the format view are held by reference, so both must outlive the
    // decoder.
    decoder(std::string_view format, const std::vector<uint8_t>& stream, decode_stats* stats)
        : format_(format), in_(stream), stats_(stats)
    {
    }

    // The message carries the current stream offset and output size, so a failure can be located
    // in both streams.
    [[noreturn]] void fail(const std::string& message) const
    {
        throw std::runtime_error(std::string(format_) + ": " + message + " (stream offset " +
                                 std::to_string(pos_) + ", output position " +
                                 std::to_string(out_.size()) + ")");
    }

    uint8_t byte(const char* what)
    {
        // Every byte read is bounds-checked here, so format code can read blindly and a short
        // stream ends as a "truncated stream" error naming the missing item.
        if (pos_ >= in_.size())
            fail(std::string("truncated stream: missing ") + what);
        return in_[pos_++];
    }

    // Most significant bit first, a new tag byte taken when the first bit of
    // it is needed (aPLib and ZX0).
    int bit()
    {
        // Set after ZX0 reads an offset byte: the next bit is that byte's low bit, and bits_left_
        // and tag_ are left untouched so the tag byte continues afterwards.
        if (backtrack_) {
            backtrack_ = false;
            return in_[pos_ - 1] & 1;
        }
        // A tag byte is fetched lazily, only when a bit is wanted and none are left, so byte reads
        // and bit reads can interleave in stream order.
        if (bits_left_ == 0) {
            tag_ = byte("tag byte");
            bits_left_ = 8;
        }
        --bits_left_;
        return tag_ >> bits_left_ & 1;
    }

    void put(uint8_t value)
    {
        room(1);
        out_.push_back(value);
    }

    void run(uint8_t value, size_t count)
    {
        room(count);
        out_.insert(out_.end(), count, value);
    }

    // Copies forward one byte at a time, so the copy may overlap what it writes.
    void copy(size_t distance, size_t length)
    {
        // Distance 0 would copy nothing meaningful and a distance past the output would read
        // before its start, so both are rejected before any byte is written.
        if (distance == 0 || distance > out_.size())
            fail("reference before the start of the output: distance " + std::to_string(distance));
        room(length);
        // For example, with output "AB", distance 2 and length 5, the loop appends A, B, A, B, A,
        // reading bytes it has just written.
        for (size_t i = 0; i < length; ++i)
            out_.push_back(out_[out_.size() - distance]);
    }

    // Runs pass no distance, so the default of 0 leaves farthest unchanged.
    void note(size_t length, size_t distance = 0)
    {
        if (stats_) {
            stats_->longest = std::max(stats_->longest, length);
            stats_->farthest = std::max(stats_->farthest, distance);
        }
    }

    void end_of_stream()
    {
        if (pos_ != in_.size())
            fail("trailing garbage: " + std::to_string(in_.size() - pos_) +
                 " bytes after the end of the stream");
    }

    // GBA BIOS formats: 32-bit header with the type and the 24-bit size.
    size_t gba_header(uint8_t type)
    {
        // The header is read straight from the first four bytes rather than through byte(), and
        // pos_ is then set past it.
        if (in_.size() < 4)
            fail("truncated stream: no 4-byte header");
        if (in_[0] != type)
            fail("header type byte " + std::to_string(in_[0]) + ", expected " +
                 std::to_string(type));
        pos_ = 4;
        // Bytes 1 to 3 form a little-endian size. For example, 10 00 01 00 gives 256, which also
        // becomes the output limit for room.
        limit_ = size_t(in_[1]) | size_t(in_[2]) << 8 | size_t(in_[3]) << 16;
        return limit_;
    }

    // The BIOS wants its source 4-byte aligned, so the stream ends with the
    // zero bytes that make it a multiple of 4, and nothing else.
    void gba_padding()
    {
        // Rounds the position up to the next multiple of 4. For example, 13 becomes 16, while 16
        // stays 16 and needs no padding.
        const size_t end = (pos_ + 3) & ~size_t(3);
        if (in_.size() < end)
            fail("stream not padded with zeros to a multiple of 4 bytes");
        for (; pos_ < end; ++pos_)
            if (in_[pos_] != 0)
                fail("padding byte is not zero");
        end_of_stream();
    }

    size_t produced() const { return out_.size(); }
    size_t size() const { return in_.size(); }
    size_t pos() const { return pos_; }
    void seek(size_t pos) { pos_ = pos; }
    void set_backtrack() { backtrack_ = true; }
    uint8_t at(size_t index) const { return in_[index]; }
    std::vector<uint8_t> take() { return std::move(out_); }

  private:
    void room(size_t count)
    {
        // Written as a subtraction so a huge count cannot overflow size() + count, and limit_ -
        // size() cannot underflow because output never passes limit_.
        if (count > limit_ - out_.size())
            fail(limit_ == runaway_output
                     ? "output runs away"
                     : "block runs past the header's size of " + std::to_string(limit_) + " bytes");
    }

    std::string_view format_;
    const std::vector<uint8_t>& in_;
    decode_stats* stats_;
    size_t pos_ = 0;
    std::vector<uint8_t> out_;
    size_t limit_ = runaway_output;
    uint8_t tag_ = 0;
    // Number of tag_ bits not yet returned, counted down from the most significant bit.
    int bits_left_ = 0;
    bool backtrack_ = false;
};

// LZ77UnComp, type 0x10: flag bytes (bit 7 first) over literals and
// two-byte matches of 3..18 bytes from distances 2..4096.
void lz77(decoder& d)
{
    // A match that would run past the header's size is stopped by room in copy, not here.
    const size_t size = d.gba_header(0x10);
    while (d.produced() < size) {
        const uint8_t flags = d.byte("flag byte");
        for (int bit = 7; bit >= 0; --bit) {
            // Once size is reached inside a flag byte, bits bit..0 must be zero. For example, at
            // bit 2 the mask is 7.
            if (d.produced() == size) {
                if (flags & ((1 << (bit + 1)) - 1))
                    d.fail("unused flag bits after the last block are not zero");
                break;
            }
            if (!(flags >> bit & 1)) {
                d.put(d.byte("literal"));
                continue;
            }
            const uint8_t b0 = d.byte("match");
            const uint8_t b1 = d.byte("match");
            // The high nibble gives 3..18 bytes, and the other 12 bits give distance disp + 1,
            // which is 1..4096 but rejected at 1 below.
            const size_t count = (b0 >> 4) + 3;
            const size_t disp = size_t(b0 & 15) << 8 | b1;
            if (disp == 0)
                d.fail("match at distance 1: the BIOS VRAM routine writes 16 bits at a time and "
                       "has not stored the previous byte yet");
            d.copy(disp + 1, count);
            d.note(count, disp + 1);
        }
    }
    d.gba_padding();
}

// RLUnComp, type 0x30: 1..128 literals or a run of 3..130 bytes per flag byte.
void rle(decoder& d)
{
    const size_t size = d.gba_header(0x30);
    while (d.produced() < size) {
        const uint8_t flag = d.byte("flag byte");
        if (flag & 0x80) {
            // High bit set means the next byte repeats (flag & 0x7f) + 3 times, so 3..130 times.
            // Otherwise the flag is followed by (flag & 0x7f) + 1 literals.
            const size_t count = (flag & 0x7f) + 3;
            d.run(d.byte("run byte"), count);
            d.note(count);
        } else {
            for (int i = 0; i <= (flag & 0x7f); ++i)
                d.put(d.byte("literal"));
        }
    }
    d.gba_padding();
}

// HuffUnComp, type 0x24 (4-bit symbols) or 0x28 (8-bit symbols), read as the
// BIOS does: it completes the last 32-bit output word, so the stream must hold
// the symbols past the size that fill it.
void huffman(decoder& d, int symbol_bits)
{
    const size_t size = d.gba_header(symbol_bits == 8 ? 0x28 : 0x24);
    // Table index 0 is the tree size byte itself at offset 4, and the root is index 1. For
    // example, a size byte of 1 gives a 4-byte table and a bitstream at offset 8.
    const size_t table = (size_t(d.byte("tree size")) + 1) * 2; // bytes from offset 4
    const size_t bitstream = 4 + table;
    if (bitstream > d.size()) {
        // Moves the position to the end so the error reports where the stream ran out.
        d.seek(d.size());
        d.fail("truncated stream: the tree table runs past the end");
    }
    if (bitstream % 4 != 0)
        d.fail("bitstream not 4-byte aligned: the tree size byte must be odd");

    auto node = [&](size_t index) { return d.at(4 + index); };
    // Children lie after their parent, so this walk ends; parents may share a
    // child pair, so each node is checked once.
    std::vector<bool> checked(table, false);
    auto check = [&](auto& self, size_t index) -> void {
        if (checked[index])
            return;
        checked[index] = true;
        const uint8_t n = node(index);
        // A node's low 6 bits give the child pair's place relative to its own even-aligned pair.
        // For example, node 1 with offset 0 has children 2 and 3.
        const size_t child0 = (index & ~size_t(1)) + 2 * (n & 63) + 2;
        if (child0 + 1 >= table)
            d.fail("tree node " + std::to_string(index) + " points past the tree table");
        for (int side = 0; side < 2; ++side) {
            // Bit 7 marks child 0 as a leaf holding a symbol and bit 6 marks child 1. Non-leaf
            // children are walked in turn.
            const bool data = n & (side == 0 ? 0x80 : 0x40);
            if (!data)
                self(self, child0 + side);
            else if (symbol_bits == 4 && node(child0 + side) > 15)
                d.fail("4-bit symbol above 15 in tree byte " + std::to_string(child0 + side));
        }
    };
    check(check, 1);

    d.seek(bitstream);
    // Output is decoded in whole words. For example, size 5 decodes 2 words (8 bytes) but stores
    // only the first 5.
    const size_t words = (size + 3) / 4;
    size_t written = 0; // bytes, whole words as the BIOS stores them
    uint32_t block = 0;
    int filled = 0;
    size_t index = 1;
    while (written < words * 4) {
        // Each bitstream unit is a little-endian 32-bit word whose bits are consumed from bit 31
        // down.
        uint32_t word = d.byte("bitstream word");
        for (int i = 1; i < 4; ++i)
            word |= uint32_t(d.byte("bitstream word")) << (8 * i);
        for (int i = 31; i >= 0 && written < words * 4; --i) {
            const int side = word >> i & 1;
            const uint8_t n = node(index);
            const size_t child = (index & ~size_t(1)) + 2 * (n & 63) + 2 + side;
            // An inner node sends the walk to the chosen child. A leaf's symbol is packed into
            // block from the low bits upward, and the walk restarts at the root.
            if (!(n & (side == 0 ? 0x80 : 0x40))) {
                index = child;
                continue;
            }
            block |= uint32_t(node(child) & ((1 << symbol_bits) - 1)) << filled;
            filled += symbol_bits;
            index = 1;
            // A full block is emitted low byte first. Bytes at or past size are counted in written
            // but not stored.
            if (filled == 32) {
                for (int b = 0; b < 4; ++b, ++written)
                    if (written < size)
                        d.put(uint8_t(block >> (8 * b)));
                block = 0;
                filled = 0;
            }
        }
    }
    // Bits left in the last word after the final block are ignored, but no further bytes may
    // follow.
    d.end_of_stream();
}

// aPLib raw stream, as SGDK's aplib_unpack and apultra read it.
void aplib(decoder& d)
{
    // Each step shifts in a data bit and a following 1 bit continues, so the smallest value is 2.
    // For example, data 1 then stop 0 gives 3.
    auto gamma = [&] {
        size_t v = 1;
        do {
            v = v << 1 | d.bit();
            if (v > runaway_output)
                d.fail("gamma code overflows");
        } while (d.bit());
        return v;
    };
    // The first byte is a literal with no tag bit in front of it.
    d.put(d.byte("first literal"));
    bool after_literal = true;
    size_t last_offset = 0;
    for (;;) {
        if (!d.bit()) {
            d.put(d.byte("literal"));
            after_literal = true;
        } else if (!d.bit()) {
            const size_t g = gamma();
            // Right after a literal, a gamma value of 2 means "reuse the last offset", followed by
            // a gamma length.
            if (after_literal && g == 2) {
                if (last_offset == 0)
                    d.fail("repeat match before any match");
                const size_t length = gamma();
                d.copy(last_offset, length);
                d.note(length, last_offset);
            } else {
                // After a literal, values from 3 up carry the offset's high byte. Otherwise they
                // start from 2, so after a literal g = 3 gives a high part of 0.
                const size_t high = g - (after_literal ? 3 : 2);
                const size_t offset = high * 256 + d.byte("offset byte");
                size_t length = gamma();
                // Longer lengths are added for offsets below 128 or from 1280 up, and an offset of
                // 0 is stopped by copy.
                if (offset < 128)
                    length += 2;
                else if (offset >= 32000)
                    length += 2;
                else if (offset >= 1280)
                    length += 1;
                d.copy(offset, length);
                d.note(length, offset);
                last_offset = offset;
            }
            after_literal = false;
        } else if (!d.bit()) {
            const uint8_t b = d.byte("short match");
            if (b == 0)
                break;
            // SGDK's routine would end here, apultra would copy from offset 0.
            if (b == 1)
                d.fail("short match with offset 0 (only 00 ends the stream)");
            const size_t length = 2 + (b & 1);
            d.copy(b >> 1, length);
            d.note(length, b >> 1);
            last_offset = b >> 1;
            after_literal = false;
        } else {
            size_t offset = 0;
            for (int i = 0; i < 4; ++i)
                offset = offset << 1 | d.bit();
            if (offset == 0)
                d.put(0);
            else
                d.copy(offset, 1);
            after_literal = true;
        }
    }
    d.end_of_stream();
}

// SGDK's LZ4W, in big-endian words.
void lz4w(decoder& d)
{
    // Words are big-endian: the first byte is the high one.
    auto word = [&](const char* what) {
        const uint8_t hi = d.byte(what);
        return uint16_t(hi << 8 | d.byte(what));
    };
    for (;;) {
        const uint16_t header = word("segment header");
        if (header == 0)
            break;
        // The top nibble counts literal words, 0..15, at two bytes each.
        for (int i = 0; i < header >> 12; ++i) {
            d.put(d.byte("literal word"));
            d.put(d.byte("literal word"));
        }
        const size_t m = header >> 8 & 15;
        const size_t o = header & 0xff;
        if (m != 0) {
            // A short match copies m + 1 words from o + 1 words back. Stats for this format record
            // words, not bytes.
            d.copy(2 * (o + 1), 2 * (m + 1));
            d.note(m + 1, o + 1);
        } else if (o != 0) {
            const uint16_t w = word("long match offset");
            if (w & 0x8000)
                d.fail("long match copies from the packed stream, not the output");
            // The 68000 routine makes a signed 16-bit byte displacement of it.
            const size_t offset = ((0x8000 - w) & 0x7fff) + 1;
            if (offset > 16385)
                d.fail("long match offset of " + std::to_string(offset) +
                       " words is beyond the 68000 routine's reach");
            d.copy(2 * offset, 2 * (o + 2));
            d.note(o + 2, offset);
        }
    }
    // The decoders copy the low byte when bit 15 is set, whatever lz4w.txt says.
    const uint16_t last = word("final word");
    // The only accepted final words are 00 00, which adds nothing, and 80 xx, which appends byte
    // xx to give an odd length.
    if (last & 0x8000) {
        if (last & 0x7f00)
            d.fail("final word is neither 00 00 nor 80 xx");
        d.put(uint8_t(last));
    } else if (last != 0) {
        d.fail("final word is neither 00 00 nor 80 xx");
    }
    d.end_of_stream();
}

// ZX0, forward stream: v2 by default, classic v1 (PC Engine) with offsets
// within the 2 KB ring buffer HuCC's VRAM depacker keeps.
void zx0(decoder& d, bool classic)
{
    constexpr size_t max_length = 65535; // 16-bit registers in the 8-bit depackers
    // Interlaced Elias gamma: a 0 control bit is followed by a data bit, and a 1 ends the value. A
    // single 1 bit gives 1. Version 2 offsets invert the data bits.
    auto elias = [&](bool inverted) {
        size_t v = 1;
        while (!d.bit()) {
            v = v << 1 | size_t(d.bit() ^ (inverted ? 1 : 0));
            if (v > 0x10000)
                d.fail("Elias gamma value above 16 bits");
        }
        return v;
    };
    auto length_ok = [&](size_t length) {
        if (length > max_length)
            d.fail("length " + std::to_string(length) + " above 65535");
        return length;
    };
    // Starts at 1, so a "last offset" copy before any new offset repeats the previous byte.
    size_t last_offset = 1;
    // After literals, a set bit selects a new offset and a clear bit reuses the last one. After
    // any match, a set bit selects a new offset and a clear bit selects literals.
    enum { literals, last, fresh } state = literals;
    for (;;) {
        if (state == literals) {
            const size_t length = length_ok(elias(false));
            for (size_t i = 0; i < length; ++i)
                d.put(d.byte("literal"));
            state = d.bit() ? fresh : last;
        } else if (state == last) {
            const size_t length = length_ok(elias(false));
            d.copy(last_offset, length);
            d.note(length, last_offset);
            state = d.bit() ? fresh : literals;
        } else {
            const size_t msb = elias(!classic);
            if (msb == 256)
                break;
            if (msb > 256)
                d.fail("offset high part above 256");
            // For example, msb 1 and a low byte of 0xFE give 128 - 127 = 1. The low byte's bit 0
            // becomes the first control bit of the length via backtrack.
            last_offset = msb * 128 - (d.byte("offset low byte") >> 1);
            d.set_backtrack();
            // A new offset's length is at least 2 because the code adds 1 to a gamma value of at
            // least 1.
            const size_t length = length_ok(elias(false) + 1);
            if (classic && last_offset > 2048)
                d.fail("offset " + std::to_string(last_offset) +
                       " beyond the 2 KB window of the PC Engine VRAM depacker");
            d.copy(last_offset, length);
            d.note(length, last_offset);
            state = d.bit() ? fresh : literals;
        }
    }
    d.end_of_stream();
}

// GBDK's gb_decompress: byte runs, word runs, back references, literals.
void gbcompress(decoder& d)
{
    for (;;) {
        const uint8_t token = d.byte("token");
        if (token == 0)
            break;
        // The token's low 6 bits count 1..64 items, and its top two bits pick byte run, word run,
        // back reference or literals.
        const size_t count = (token & 63) + 1;
        switch (token >> 6) {
        case 0:
            d.run(d.byte("run byte"), count);
            d.note(count);
            break;
        case 1: {
            const uint8_t a = d.byte("run word");
            const uint8_t b = d.byte("run word");
            for (size_t i = 0; i < count; ++i) {
                d.put(a);
                d.put(b);
            }
            d.note(count);
            break;
        }
        case 2: {
            const uint8_t lo = d.byte("back reference");
            const size_t v = size_t(d.byte("back reference")) << 8 | lo;
            // The little-endian value is a negative displacement. For example, 0xFFFE gives
            // distance 2, and 0 gives distance 0, which copy rejects.
            const size_t distance = (0x10000 - v) & 0xffff;
            d.copy(distance, count);
            d.note(count, distance);
            break;
        }
        default:
            for (size_t i = 0; i < count; ++i)
                d.put(d.byte("literal"));
        }
    }
    d.end_of_stream();
}

// neslib's vram_unrle: a tag byte, literals, and tag + count repeats.
void nesrle(decoder& d)
{
    // The first byte is the tag. After that, any other byte is a literal, and the tag followed by
    // a count appends count more copies of the last byte, with a count of 0 ending the stream.
    const uint8_t tag = d.byte("tag");
    bool have_byte = false;
    uint8_t last = 0;
    for (;;) {
        const uint8_t b = d.byte("byte");
        if (b != tag) {
            d.put(b);
            last = b;
            have_byte = true;
            continue;
        }
        const uint8_t count = d.byte("run count");
        if (count == 0)
            break;
        if (!have_byte)
            d.fail("run before any byte (it would repeat an uninitialised byte)");
        d.run(last, count);
        d.note(count);
    }
    d.end_of_stream();
}

struct entry {
    std::string_view name;
    void (*decode)(decoder&);
};

// Maps format names to decode functions, and the lambdas fix the symbol width or the ZX0 variant.
constexpr entry decoders[] = {
    {"lz77", lz77},
    {"rle", rle},
    {"huffman", [](decoder& d) { huffman(d, 8); }},
    {"huffman4", [](decoder& d) { huffman(d, 4); }},
    {"aplib", aplib},
    {"lz4w", lz4w},
    {"zx0", [](decoder& d) { zx0(d, false); }},
    {"zx0classic", [](decoder& d) { zx0(d, true); }},
    {"gbcompress", gbcompress},
    {"nesrle", nesrle},
};

} // namespace

bool has_decoder(std::string_view format)
{
    return std::any_of(std::begin(decoders), std::end(decoders),
                       [&](const entry& e) { return e.name == format; });
}

// Runs the first entry whose name matches. Decode errors propagate as exceptions and the partial
// output is dropped, while an unknown name throws after the search.
std::vector<uint8_t> decompress(std::string_view format, const std::vector<uint8_t>& stream,
                                decode_stats* stats)
{
    for (const entry& e : decoders) {
        if (e.name == format) {
            decoder d(format, stream, stats);
            e.decode(d);
            return d.take();
        }
    }
    throw std::runtime_error("no decoder for format " + std::string(format));
}
