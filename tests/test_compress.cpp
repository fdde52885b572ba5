// The compressors against independent decoders (decoders/decompress.cpp):
// every stream is read back as the console would read it and compared with
// the input, on real-looking graphics, edge cases and random data. The
// decoders themselves are checked on hand-made streams first, good and bad.

#include "compress/registry.h"
#include "decompress.h"
#include "gfx_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

const std::vector<std::string> formats = {"lz77", "aplib",   "lz4w",     "zx0",        "zx0classic",
                                          "rle",  "huffman", "huffman4", "gbcompress", "nesrle"};

bool gba_format(std::string_view f)
{
    return f == "lz77" || f == "rle" || f == "huffman" || f == "huffman4";
}

// "10 0a | 00" -> bytes; spaces and bars are only for reading.
bytes hex(std::string_view text)
{
    bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '|')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// A test name from a case's format and title.
template <class Case> std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = std::string(info.param.format) + "_";
    for (const char* c = info.param.title; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name + "_" + std::to_string(info.index);
}

bytes text_bytes(std::string_view s)
{
    return bytes(s.begin(), s.end());
}

// Builds hand-made aPLib and ZX0 streams: bits most significant first in tag
// bytes placed where the reader first needs a bit, between whole bytes.
struct bit_stream {
    bytes out;
    size_t tag = 0;
    int left = 0;

    bit_stream& bits(std::string_view s)
    {
        for (char c : s) {
            if (c != '0' && c != '1')
                continue;
            if (left == 0) {
                tag = out.size();
                out.push_back(0);
                left = 8;
            }
            --left;
            if (c == '1')
                out[tag] |= uint8_t(1 << left);
        }
        return *this;
    }
    bit_stream& byte(uint8_t b)
    {
        out.push_back(b);
        return *this;
    }
    bit_stream& raw(const bytes& b)
    {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
};

// ZX0's interlaced Elias gamma code of v; `inverted` flips the data bits.
std::string elias(unsigned v, bool inverted = false)
{
    std::string s;
    int top = 31;
    while (!(v >> top & 1))
        --top;
    for (int i = top - 1; i >= 0; --i) {
        s += '0';
        s += char('0' + ((v >> i & 1) ^ (inverted ? 1 : 0)));
    }
    return s + '1';
}

bytes pattern(size_t n)
{
    bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(i * 7 + i / 256);
    return out;
}

bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes out(n);
    for (uint8_t& b : out)
        b = uint8_t(rng() >> 24);
    return out;
}

// Every word of `data` as lz4w literal segments of up to 15 words.
bytes lz4w_literals(const bytes& data)
{
    bytes out;
    for (size_t i = 0; i < data.size(); i += 30) {
        const size_t n = std::min<size_t>(30, data.size() - i);
        out.push_back(uint8_t(n / 2 << 4));
        out.push_back(0);
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The decoders on hand-made streams

struct known_stream {
    const char* title;
    const char* format;
    bytes stream;
    bytes expected;
};

void PrintTo(const known_stream& c, std::ostream* os)
{
    *os << c.format << ": " << c.title;
}

std::vector<known_stream> known_streams()
{
    const bytes two_kb = pattern(2048);
    const bytes far_words = pattern(2 * 16385);
    bytes far_copy = far_words;
    far_copy.insert(far_copy.end(), far_words.begin(), far_words.begin() + 6);
    bytes two_kb_copy = two_kb;
    two_kb_copy.insert(two_kb_copy.end(), two_kb.begin(), two_kb.begin() + 2);
    return {
        // The worked examples of the format notes.
        {"worked example", "lz77", hex("10 0a 00 00 | 20 | 41 42 | 50 01 | 00 00 00"),
         text_bytes("ABABABABAB")},
        {"worked example", "rle", hex("30 06 00 00 | 82 41 | 00 42"), text_bytes("AAAAAB")},
        {"worked example", "huffman", hex("28 04 00 00 | 01 c0 42 41 | 00 00 00 d0"),
         text_bytes("AABA")},
        {"worked example", "huffman4", hex("24 04 00 00 | 01 c0 00 01 | 00 00 00 55"),
         hex("10 10 10 10")},
        {"worked example", "aplib", hex("41 56 42 02 60 00"), text_bytes("ABABABABAB")},
        {"worked example", "lz4w", hex("23 01 41 42 43 44 00 00 00 00"),
         text_bytes("ABCDABCDABCD")},
        {"worked example, odd", "lz4w", hex("23 01 41 42 43 44 00 00 80 45"),
         text_bytes("ABCDABCDABCDE")},
        {"worked example", "zx0", hex("3d 41 42 fc d5 55 60"), text_bytes("ABABABABAB")},
        {"worked example", "gbcompress", hex("04 41 | 42 42 43 | 00"), text_bytes("AAAAABCBCBC")},
        {"worked example, back reference", "gbcompress", hex("c4 41 42 43 44 45 | 84 fb ff | 00"),
         text_bytes("ABCDEABCDE")},
        {"worked example", "nesrle", hex("03 | 00 03 04 | 01 | 02 02 | 03 00"),
         hex("00 00 00 00 00 01 02 02")},
        // Empty data, where the format can hold it.
        {"empty", "lz77", hex("10 00 00 00"), {}},
        {"empty", "rle", hex("30 00 00 00"), {}},
        {"empty", "lz4w", hex("00 00 00 00"), {}},
        {"one byte", "lz4w", hex("00 00 80 62"), text_bytes("b")},
        {"empty", "gbcompress", hex("00"), {}},
        {"empty", "nesrle", hex("00 00 00"), {}},
        // The worked example with the msb bits of ZX0 v1: not inverted.
        {"classic stream", "zx0classic", hex("3d 41 42 fc c0 00 20"), text_bytes("ABABABABAB")},
        // 17 bytes; the BIOS decodes 20 symbols to complete the last output
        // word, so the stream holds the codes of 3 more (0 = 'A').
        {"symbols completing the last word", "huffman",
         hex("28 11 00 00 | 03 80 41 c0 42 43 00 00 | ff ff ff 3f | 00 00 00 00"),
         text_bytes("AACCCCCCCCCCCCCCC")},
        // Every inner node of pair k points to pair k + 1, 41 levels deep:
        // reading it must not walk each of the 2^41 paths of the tree.
        {"child pairs shared by both parents", "huffman",
         [] {
             bytes s = hex("28 04 00 00 | 29 00");
             s.insert(s.end(), 78, 0x00);
             s.insert(s.end(), {0xc0, 0xc0, 'A', 'B'});
             s.insert(s.end(), 24, 0x00); // 4 codes of 41 zero bits, in 6 words
             return s;
         }(),
         text_bytes("AAAA")},
        // aPLib's other tokens: a byte from 1..15 back, a zero byte, a short
        // match, a repeat match.
        {"short tokens", "aplib",
         bit_stream()
             .byte('A')
             .bits("0")
             .byte('B')
             .bits("111 0010") // the byte 2 back: A
             .bits("111 0000") // a zero byte
             .bits("110")      // short match ...
             .byte(4 << 1 | 1) // ... offset 4, length 3: A B A
             .bits("0")        // literal
             .byte('C')        //
             .bits("10 00 00") // repeat match of 2 at offset 4: A B
             .bits("110")      //
             .byte(0)          // end
             .out,
         hex("41 42 41 00 41 42 41 43 41 42")},
        // The reach of the consoles' routines, exactly: PC Engine window and
        // the 68000 LZ4W long offset.
        {"offset 2048", "zx0classic",
         bit_stream()
             .bits(elias(2048))
             .raw(two_kb)
             .bits("1" + elias(16)) // new offset 2048: msb 16 ...
             .byte(0x01)            // ... low 7 bits 127 -> byte 00, bit 0 starts Elias(1)
             .bits("1" + elias(256))
             .out,
         two_kb_copy},
        {"long offset 16385 words", "lz4w",
         [&] {
             bytes s = lz4w_literals(far_words);
             for (uint8_t b : hex("00 01 40 00 00 00 00 00"))
                 s.push_back(b);
             return s;
         }(),
         far_copy},
    };
}

class KnownStreams : public ::testing::TestWithParam<known_stream> {};

TEST_P(KnownStreams, DecodeToTheStatedBytes)
{
    const known_stream& c = GetParam();
    bytes out;
    ASSERT_NO_THROW(out = decompress(c.format, c.stream));
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Decoders, KnownStreams, ::testing::ValuesIn(known_streams()),
                         case_name<known_stream>);

struct bad_stream {
    const char* title;
    const char* format;
    bytes stream;
    const char* error; // part of the message
};

void PrintTo(const bad_stream& c, std::ostream* os)
{
    *os << c.format << ": " << c.title;
}

std::vector<bad_stream> bad_streams()
{
    return {
        {"trailing garbage", "lz77", hex("10 0a 00 00 20 41 42 50 01 00 00 00 | 00 00 00 00"),
         "trailing garbage"},
        {"padding not zero", "lz77", hex("10 0a 00 00 20 41 42 50 01 00 00 01"), "padding"},
        {"no padding", "lz77", hex("10 0a 00 00 20 41 42 50 01"), "padded"},
        {"distance 1", "lz77", hex("10 05 00 00 | 40 | 41 | 10 00"), "distance 1"},
        {"reference before the start", "lz77", hex("10 05 00 00 | 40 | 41 | 10 01"),
         "before the start"},
        {"header size too small", "lz77", hex("10 09 00 00 20 41 42 50 01 00 00 00"),
         "past the header's size"},
        {"header size too large", "lz77", hex("10 10 00 00 20 41 42 50 01 00 00 00"), "truncated"},
        {"unused flag bits set", "lz77", hex("10 01 00 00 | 01 | 41 00 00"), "unused flag bits"},
        {"wrong type", "lz77", hex("30 00 00 00"), "header type"},
        {"header size too small", "rle", hex("30 04 00 00 | 82 41 | 00 42"),
         "past the header's size"},
        {"header size too large", "rle", hex("30 07 00 00 | 82 41 | 00 42"), "truncated"},
        {"trailing garbage", "rle", hex("30 06 00 00 | 82 41 | 00 42 | 00 00 00 00"),
         "trailing garbage"},
        {"child beyond the table", "huffman", hex("28 04 00 00 | 01 c1 42 41 | 00 00 00 d0"),
         "past the tree table"},
        {"bitstream not aligned", "huffman", hex("28 04 00 00 | 02 c0 42 41 00 00 | 00 00 00 d0"),
         "aligned"},
        {"trailing word", "huffman", hex("28 04 00 00 | 01 c0 42 41 | 00 00 00 d0 | 00 00 00 00"),
         "trailing garbage"},
        // CUE's packer stops after the last data symbol; the BIOS reads on.
        {"symbols completing the last word missing", "huffman",
         hex("28 11 00 00 | 03 80 41 c0 42 43 00 00 | ff ff ff 3f"), "truncated"},
        {"8-bit stream read as 4-bit", "huffman4", hex("28 04 00 00 | 01 c0 42 41 | 00 00 00 d0"),
         "header type"},
        {"4-bit symbol above 15", "huffman4", hex("24 04 00 00 | 01 c0 10 01 | 00 00 00 55"),
         "above 15"},
        {"trailing garbage", "aplib", hex("41 56 42 02 60 00 | 00"), "trailing garbage"},
        {"reference before the start", "aplib", hex("41 56 42 03 60 00"), "before the start"},
        {"end marker 01", "aplib", hex("41 c0 01"), "offset 0"},
        {"no end marker", "aplib", hex("41 56 42 02 60"), "truncated"},
        {"repeat match before any match", "aplib", hex("41 80"), "repeat match"},
        {"empty stream", "aplib", {}, "truncated"},
        {"trailing garbage", "lz4w", hex("23 01 41 42 43 44 00 00 00 00 | 00 00"),
         "trailing garbage"},
        {"final word not 00 00", "lz4w", hex("23 01 41 42 43 44 00 00 00 45"), "final word"},
        {"reference before the start", "lz4w", hex("11 01 41 42 00 00 00 00"), "before the start"},
        {"long match from the packed stream", "lz4w", hex("10 01 41 42 80 00 00 00 00 00"),
         "packed stream"},
        {"long offset 16386 words", "lz4w", hex("10 01 41 42 3f ff 00 00 00 00"),
         "beyond the 68000"},
        {"no final word", "lz4w", hex("23 01 41 42 43 44 00 00"), "truncated"},
        {"trailing garbage", "zx0", hex("3d 41 42 fc d5 55 60 | 00"), "trailing garbage"},
        {"reference before the start", "zx0", hex("3d 41 42 fa d5 55 60"), "before the start"},
        {"no end marker", "zx0", hex("3d 41 42 fc d5"), "truncated"},
        {"v2 stream read as classic", "zx0classic", hex("3d 41 42 fc d5 55 60"), "above 256"},
        {"length above 65535", "zx0",
         bit_stream().bits(elias(65536)).raw(bytes(65536)).bits("1" + elias(256, true)).out,
         "above 65535"},
        {"offset 2049", "zx0classic",
         bit_stream()
             .bits(elias(2049))
             .raw(pattern(2049))
             .bits("1" + elias(17)) // msb 17, low part 0: offset 2049
             .byte(0xff)            // 127 << 1, bit 0 starts Elias(1)
             .bits("1" + elias(256))
             .out,
         "2 KB"},
        {"trailing garbage", "gbcompress", hex("00 00"), "trailing garbage"},
        {"reference before the start", "gbcompress", hex("c0 41 | 80 fe ff | 00"),
         "before the start"},
        {"back reference of distance 0", "gbcompress", hex("c0 41 | 80 00 00 | 00"),
         "before the start"},
        {"no end marker", "gbcompress", hex("04 41"), "truncated"},
        {"run before any byte", "nesrle", hex("03 | 03 05 | 03 00"), "run before any byte"},
        {"trailing garbage", "nesrle", hex("03 | 41 | 03 00 | 41"), "trailing garbage"},
        {"no end marker", "nesrle", hex("03 | 41 03 05"), "truncated"},
    };
}

class BadStreams : public ::testing::TestWithParam<bad_stream> {};

TEST_P(BadStreams, AreRejected)
{
    const bad_stream& c = GetParam();
    try {
        decompress(c.format, c.stream);
        FAIL() << "decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, BadStreams, ::testing::ValuesIn(bad_streams()),
                         case_name<bad_stream>);

// ---------------------------------------------------------------------------
// Round trips

TEST(CompressFormats, EveryFormatHasADecoder)
{
    const std::vector<std::string> names = compress_format_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              std::set<std::string>(formats.begin(), formats.end()));
    for (const std::string& f : names) {
        EXPECT_TRUE(is_compress_format(f)) << f;
        EXPECT_TRUE(has_decoder(f)) << f;
    }
    EXPECT_FALSE(is_compress_format("lz78"));
    EXPECT_FALSE(is_compress_format(""));
    const uint8_t one = 1;
    EXPECT_ANY_THROW(compress("lz78", &one, 1));
}

// Inputs a format's stream cannot describe: compress must refuse them.
bool describable(std::string_view format, const bytes& data)
{
    if (data.empty() && (format == "aplib" || format == "zx0" || format == "zx0classic"))
        return false;
    if (format == "nesrle") {
        std::vector<bool> seen(256);
        for (uint8_t b : data)
            seen[b] = true;
        return std::find(seen.begin(), seen.end(), false) != seen.end();
    }
    return !(gba_format(format) && data.size() > 0xffffff);
}

// Compresses, decodes and compares.
void round_trip(std::string_view format, const bytes& data, decode_stats* stats = nullptr)
{
    if (!describable(format, data)) {
        EXPECT_THROW(compress(format, data.data(), data.size()), std::logic_error)
            << "an input the format cannot hold";
        return;
    }
    bytes stream;
    try {
        stream = compress(format, data.data(), data.size());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "compress threw: " << e.what();
        return;
    }
    bytes back;
    try {
        back = decompress(format, stream, stats);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what();
        return;
    }
    if (back != data) {
        const auto diff = std::mismatch(back.begin(), back.end(), data.begin(), data.end());
        ADD_FAILURE() << "decoded " << back.size() << " bytes for " << data.size()
                      << ", first difference at " << (diff.first - back.begin());
    }
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, GraphicsCorpus)
{
    for (const corpus_file& file : graphics_corpus()) {
        SCOPED_TRACE(file.name);
        round_trip(GetParam(), file.data);
    }
}

struct edge_case {
    std::string title;
    bytes data;
};

bytes runs_of_every_length(size_t longest)
{
    bytes out;
    for (size_t n = 1; n <= longest; ++n)
        out.insert(out.end(), n, uint8_t(n % 2 ? 0x11 : 0x22));
    return out;
}

// A random block, then copies of every length up to `longest` taken from it,
// each followed by a random byte.
bytes matches_of_every_length(size_t longest)
{
    const bytes block = random_bytes(1024, 3);
    bytes out = block;
    std::mt19937 rng(4);
    for (size_t n = 1; n <= longest; ++n) {
        const size_t from = rng() % (block.size() - n);
        out.insert(out.end(), block.begin() + long(from), block.begin() + long(from + n));
        out.push_back(uint8_t(rng()));
    }
    return out;
}

// A random block of 64 KB, then 40-byte copies from the distances where the
// formats' offset codes change, and just past the formats' windows.
bytes copies_at_every_distance()
{
    bytes out = random_bytes(65536, 5);
    for (size_t d : {65536, 65535, 32772, 32770, 32641, 32640, 32000, 31999, 16385, 4097,
                     4096,  2049,  2048,  1281,  1280,  1279,  513,   512,   258,   257,
                     256,   129,   128,   127,   17,    16,    15,    3,     2}) {
        const size_t from = out.size() - d;
        for (size_t i = 0; i < 40; ++i)
            out.push_back(out[from + i]);
        out.push_back(uint8_t(d));
    }
    return out;
}

// Counts that give a Huffman tree of all 256 symbols, some very deep: the
// layout must keep every child within 63 pairs of its parent.
bytes skewed_symbols()
{
    bytes out;
    for (int v = 0; v < 256; ++v)
        out.insert(out.end(), size_t(1 + (255 - v) * (255 - v) / 256 + (v < 16 ? 1 << v / 2 : 0)),
                   uint8_t(v * 37));
    std::shuffle(out.begin(), out.end(), std::mt19937(6));
    return out;
}

std::vector<edge_case> edge_cases()
{
    bytes all_values(256), all_but_one;
    for (int v = 0; v < 256; ++v) {
        all_values[size_t(v)] = uint8_t(v);
        if (v != 0x80)
            all_but_one.push_back(uint8_t(v));
    }
    bytes fibonacci; // counts 1, 1, 2, 3, 5 ...: the deepest Huffman tree for its size
    for (size_t v = 0, a = 1, b = 1; v < 18; ++v, a = std::exchange(b, a + b))
        fibonacci.insert(fibonacci.end(), a, uint8_t(v));
    std::shuffle(fibonacci.begin(), fibonacci.end(), std::mt19937(7));
    return {
        {"empty", {}},
        {"one byte", {0x5a}},
        {"two bytes", {0x00, 0xff}},
        {"three equal bytes", {7, 7, 7}},
        {"64 KB run", bytes(65536, 0)}, // GBA LZ77 must still not use distance 1
        {"64 KB + 1 run", bytes(65537, 0xff)},
        {"runs of every length to 300", runs_of_every_length(300)},
        {"matches of every length to 280", matches_of_every_length(280)},
        {"copies at every distance", copies_at_every_distance()},
        {"incompressible", random_bytes(8192, 8)},
        {"all 256 byte values", all_values},
        {"all byte values but one", all_but_one},
        {"skewed symbol counts", skewed_symbols()},
        {"Fibonacci symbol counts", fibonacci},
        {"two-byte pattern",
         [] {
             bytes b(4099);
             for (size_t i = 0; i < b.size(); ++i)
                 b[i] = i % 2 ? 0x34 : 0x12;
             return b;
         }()},
    };
}

TEST_P(RoundTrip, EdgeCases)
{
    for (const edge_case& c : edge_cases()) {
        SCOPED_TRACE(c.title);
        round_trip(GetParam(), c.data);
    }
}

// Random data with the structure compressors look for: literals, runs and
// copies from anywhere back, in random mixes and sizes.
bytes structured_random(std::mt19937& rng)
{
    const size_t size = rng() % 8 == 0 ? rng() % 20000 : rng() % 3000;
    const uint32_t alphabet = rng() % 4 == 0 ? 4 : 256;
    bytes out;
    while (out.size() < size) {
        const uint32_t kind = rng() % 4;
        const size_t n = 1 + (rng() % 8 == 0 ? rng() % 300 : rng() % 20);
        if (kind == 0 || out.empty()) {
            for (size_t i = 0; i < n; ++i)
                out.push_back(uint8_t(rng() % alphabet));
        } else if (kind == 1) {
            out.insert(out.end(), n, uint8_t(rng() % alphabet));
        } else {
            const size_t distance =
                1 + rng() % (kind == 2 ? std::min<size_t>(out.size(), 64) : out.size());
            for (size_t i = 0; i < n; ++i)
                out.push_back(out[out.size() - distance]);
        }
    }
    out.resize(size);
    return out;
}

TEST_P(RoundTrip, SeededRandomInputs)
{
    std::mt19937 rng(2024);
    for (int i = 0; i < 40; ++i) {
        const bytes data = structured_random(rng);
        SCOPED_TRACE("input " + std::to_string(i) + ", " + std::to_string(data.size()) + " bytes");
        round_trip(GetParam(), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Compress, RoundTrip, ::testing::ValuesIn(formats),
                         [](const auto& info) { return info.param; });

// The longest match or run and the farthest offset each format allows are
// used when the data asks for them: an off-by-one window or length cap in the
// compressor shows here and nowhere else.
struct reach_case {
    const char* format;
    bytes data;
    size_t longest;  // in the format's units (words for lz4w)
    size_t farthest; // 0: the data has no match to make
};

void PrintTo(const reach_case& c, std::ostream* os)
{
    *os << c.format << ", longest " << c.longest << ", farthest " << c.farthest;
}

// A random block of `distance` bytes followed by a copy of its first `length`.
bytes copy_from(size_t distance, size_t length)
{
    bytes out = random_bytes(distance, uint32_t(distance));
    for (size_t i = 0; i < length; ++i)
        out.push_back(out[i]);
    return out;
}

std::vector<reach_case> reach_cases()
{
    return {
        {"lz77", copy_from(4096, 36), 18, 4096},
        {"rle", bytes(260, 9), 130, 0},
        {"aplib", bytes(65536, 0), 65535, 1},
        {"lz4w", copy_from(2 * 16385, 2 * 10), 10, 16385},
        {"lz4w", bytes(2 * 258, 0), 257, 1},
        {"zx0", copy_from(32640, 40), 40, 32640},
        {"zx0", bytes(65536, 0), 65535, 1},
        {"zx0classic", copy_from(2048, 40), 40, 2048},
        {"gbcompress", copy_from(65535, 64), 64, 65535},
        {"gbcompress", bytes(64, 0), 64, 0},
        {"nesrle", bytes(256, 0), 255, 0},
    };
}

class Reach : public ::testing::TestWithParam<reach_case> {};

TEST_P(Reach, LongestAndFarthestAreUsed)
{
    const reach_case& c = GetParam();
    decode_stats stats;
    round_trip(c.format, c.data, &stats);
    EXPECT_EQ(stats.longest, c.longest);
    EXPECT_EQ(stats.farthest, c.farthest);
}

INSTANTIATE_TEST_SUITE_P(Compress, Reach, ::testing::ValuesIn(reach_cases()), [](const auto& info) {
    return std::string(info.param.format) + "_longest_" + std::to_string(info.param.longest) +
           "_farthest_" + std::to_string(info.param.farthest);
});

// The GBA headers hold 24-bit sizes: one byte more is refused, never cut to
// the low bits of the size. One buffer serves every format.
TEST(CompressLimits, GbaSizeAbove24BitsIsRefused)
{
    const bytes big(size_t(1) << 24, 0);
    for (const char* f : {"lz77", "rle", "huffman", "huffman4"})
        EXPECT_THROW(compress(f, big.data(), big.size()), std::logic_error) << f;

    const bytes stream = compress("rle", big.data(), big.size() - 1);
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(bytes(stream.begin(), stream.begin() + 4), hex("30 ff ff ff"));
    const bytes back = decompress("rle", stream);
    EXPECT_EQ(back.size(), big.size() - 1);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
}

} // namespace
