#pragma once
// Strict decoders for the compressed formats, written from the formats'
// descriptions and the console decoders that read them, sharing nothing with
// the compressors: the tests and the compressor fuzz target check every
// compressed stream against a second reading of the format. Where a
// description and a console's decoder disagree, these follow the console.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What a decoded stream used at its limits, in the format's own units (words
// for lz4w, repetitions for the run formats, bytes elsewhere).
struct decode_stats {
    size_t longest = 0;  // longest match or run
    size_t farthest = 0; // largest match distance
};

bool has_decoder(std::string_view format);

// Throws std::runtime_error on anything the console's decoder would misread or
// that the format forbids: truncation, trailing bytes (GBA streams may end with
// 0 to 3 zero bytes to reach a multiple of 4, and must), a reference before
// the start of the output, a block running past the header's size, an LZ77
// match at distance 1 (unsafe for the BIOS VRAM routine), a Huffman child
// outside the tree table, a zx0classic offset beyond 2 KB.
std::vector<uint8_t> decompress(std::string_view format, const std::vector<uint8_t>& stream,
                                decode_stats* stats = nullptr);
