/*
 * Maps each format name to its encoder and dispatches compress calls by a linear search of one
 * table. Lambdas without captures convert to the plain function pointer and fix the extra
 * argument: symbol bits for huffman, the classic stream flag for zx0. is_compress_format,
 * compress_format_names and compress all read this table, so a row added there shows up in all
 * three.
 */
#include "compress/registry.h"

#include "compress/encoders.h"

#include <stdexcept>
#include <string>

namespace {

struct format_entry {
    std::string_view name;
    std::vector<uint8_t> (*encode)(const uint8_t* data, size_t size);
};

const format_entry formats[] = {
    {"lz77", compress_lz77},
    {"rle", compress_rle},
    {"huffman", [](const uint8_t* d, size_t n) { return compress_huffman(d, n, 8); }},
    {"huffman4", [](const uint8_t* d, size_t n) { return compress_huffman(d, n, 4); }},
    {"aplib", compress_aplib},
    {"lz4w", compress_lz4w},
    {"zx0", [](const uint8_t* d, size_t n) { return compress_zx0(d, n, false); }},
    {"zx0classic", [](const uint8_t* d, size_t n) { return compress_zx0(d, n, true); }},
    {"gbcompress", compress_gbcompress},
    {"nesrle", compress_nesrle},
};

// Returns the first row whose name equals `name` exactly, case included, or null when none does.
const format_entry* find_format(std::string_view name)
{
    for (const format_entry& f : formats)
        if (f.name == name)
            return &f;
    return nullptr;
}

} // namespace

bool is_compress_format(std::string_view name)
{
    return find_format(name) != nullptr;
}

std::vector<std::string> compress_format_names()
{
    std::vector<std::string> names;
    // Names come out in table order.
    for (const format_entry& f : formats)
        names.emplace_back(f.name);
    return names;
}

std::vector<uint8_t> compress(std::string_view format, const uint8_t* data, size_t size)
{
    const format_entry* f = find_format(format);
    if (!f)
        throw std::invalid_argument("unknown compression format '" + std::string(format) + "'");
    return f->encode(data, size);
}
