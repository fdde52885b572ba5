#pragma once
// A small decoder for every compression format, for the compressor fuzz
// target: it reads a stream the way the console routines do and refuses
// anything they would misread.

#include <cstdint>
#include <string_view>
#include <vector>

// Throws std::runtime_error when the stream is malformed, runs past its end
// or has bytes after it (beyond the GBA formats' zero padding to 4 bytes).
std::vector<uint8_t> decompress_check(std::string_view format, const std::vector<uint8_t>& stream);
