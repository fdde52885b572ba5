/*
 * Splits a PNG byte string into type-and-data chunks and joins such chunks back into a file,
 * recomputing each length and CRC with zlib's crc32, so a test can edit one chunk and still get a
 * file whose framing is valid.
 */
#include "png_chunks.h"

#include <zlib.h>

#include <stdexcept>

namespace {

const std::string signature = "\x89PNG\r\n\x1a\n";

uint32_t read_be32(const std::string& s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

} // namespace

std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::vector<png_chunk> split_chunks(const std::string& png)
{
    if (png.compare(0, signature.size(), signature) != 0)
        throw std::runtime_error("not a PNG");
    std::vector<png_chunk> chunks;
    // Each chunk takes 12 bytes beyond its data (length, type, CRC); a tail shorter than 12 bytes
    // is dropped, and the stored CRC is skipped, not checked.
    for (size_t at = signature.size(); at + 12 <= png.size();) {
        uint32_t length = read_be32(png, at);
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + size_t(length);
    }
    return chunks;
}

std::string join_chunks(const std::vector<png_chunk>& chunks)
{
    std::string png = signature;
    for (const png_chunk& c : chunks) {
        std::string body = c.type + c.data;
        // The CRC covers the type and the data but not the length field.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        png += be32(uint32_t(c.data.size())) + body + be32(uint32_t(crc));
    }
    return png;
}

std::string chunk_claiming(uint32_t claimed, const std::string& type, const std::string& data)
{
    return be32(claimed) + type + data;
}

png_chunk& find_chunk(std::vector<png_chunk>& chunks, const std::string& type)
{
    for (png_chunk& c : chunks)
        if (c.type == type)
            return c;
    throw std::runtime_error("no chunk " + type);
}
