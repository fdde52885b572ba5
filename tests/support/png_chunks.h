#pragma once
// Takes a PNG file apart into chunks and puts it back together with correct
// lengths and CRCs, so that tests can build pictures libpng would never write.

#include <cstdint>
#include <string>
#include <vector>

struct png_chunk {
    std::string type; // four letters
    std::string data;
};

std::vector<png_chunk> split_chunks(const std::string& png);   // signature dropped
std::string join_chunks(const std::vector<png_chunk>& chunks); // signature added

// A chunk's length, type and `data`, but a length field of `claimed` bytes and
// no CRC: the start of a chunk that says it is longer than the file.
std::string chunk_claiming(uint32_t claimed, const std::string& type, const std::string& data);

// The first chunk of `type`; throws when there is none.
png_chunk& find_chunk(std::vector<png_chunk>& chunks, const std::string& type);

std::string be32(uint32_t value);
