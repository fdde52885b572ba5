#pragma once
// Compressors for the formats that the consoles' SDKs and BIOS unpack. Every
// LZ format is parsed by dynamic programming over its exact token costs, so
// the output is as small as the match finder lets it be.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Formats by name: "lz77", "rle", "huffman" (8-bit symbols), "huffman4"
// (4-bit symbols), "aplib", "lz4w", "zx0", "zx0classic" (the v1 stream with
// every offset within 2 KB, for the PC Engine SDK), "gbcompress", "nesrle".
bool is_compress_format(std::string_view name);
std::vector<std::string> compress_format_names();

// The whole stream for `size` bytes at `data`. Throws std::length_error when
// the data is beyond what the format can describe (more than 16 MB for the
// GBA formats) and std::invalid_argument for an unknown format or data the
// format cannot hold (empty data for aplib and zx0, all 256 byte values for
// nesrle). Never truncates.
std::vector<uint8_t> compress(std::string_view format, const uint8_t* data, size_t size);
