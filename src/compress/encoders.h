#pragma once
// The encoder of each format, for the registry's table. Each returns the
// whole stream, or throws as compress() in registry.h says.

#include <cstddef>
#include <cstdint>
#include <vector>

// gba.cpp: the GBA BIOS formats.
std::vector<uint8_t> compress_lz77(const uint8_t* data, size_t size);
std::vector<uint8_t> compress_rle(const uint8_t* data, size_t size);
std::vector<uint8_t> compress_huffman(const uint8_t* data, size_t size, int symbol_bits);

std::vector<uint8_t> compress_aplib(const uint8_t* data, size_t size);
std::vector<uint8_t> compress_zx0(const uint8_t* data, size_t size, bool classic);
std::vector<uint8_t> compress_lz4w(const uint8_t* data, size_t size);
std::vector<uint8_t> compress_gbcompress(const uint8_t* data, size_t size);
std::vector<uint8_t> compress_nesrle(const uint8_t* data, size_t size);
