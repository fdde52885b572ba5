/*
 * Builds PNG files for tests: picture_from_rows turns hex-digit rows into a paletted png_picture,
 * encode_png feeds it to libpng row by row into memory, and write_png saves those bytes. libpng
 * writes through append_bytes into a vector and reports errors through throw_error, so a libpng
 * failure inside encode_png reaches the caller as std::runtime_error after the write struct is
 * freed.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng's error callback must not return; throwing unwinds out of libpng to the catch in
// encode_png.
[[noreturn]] void throw_error(png_structp, png_const_charp message)
{
    throw std::runtime_error(std::string("png writer: ") + message);
}

// Samples per pixel; grey and palette pictures fall to the default of one.
int channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

} // namespace

std::vector<uint8_t> test_palette(int count)
{
    std::vector<uint8_t> palette;
    for (int i = 0; i < count; ++i) {
        // Entry i is (i*37, 255-i*11, i*5+3), each wrapped to a byte; entry 2, for example, is
        // (74, 233, 13).
        palette.push_back(uint8_t(i * 37));
        palette.push_back(uint8_t(255 - i * 11));
        palette.push_back(uint8_t(i * 5 + 3));
    }
    return palette;
}

png_picture picture_from_rows(const std::vector<std::string>& rows, int bit_depth, int colors)
{
    png_picture p;
    p.height = uint32_t(rows.size());
    // Width comes from the first row alone; each character is one hex digit, so 'a' gives index
    // 10, and a non-hex character makes std::stoi throw.
    p.width = rows.empty() ? 0 : uint32_t(rows[0].size());
    p.bit_depth = bit_depth;
    p.palette = test_palette(colors);
    for (const std::string& row : rows)
        for (char c : row)
            p.indices.push_back(uint8_t(std::stoi(std::string(1, c), nullptr, 16)));
    return p;
}

// The writer throws through libpng's C frames; libpng is built with unwind
// tables on Debian, and only the tests use this path.
std::vector<uint8_t> encode_png(const png_picture& p)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, nullptr);
    png_infop info = png_create_info_struct(png);
    try {
        png_set_write_fn(png, &out, append_bytes, flush_nothing);
        png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.color_type,
                     p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> colors;
        // Bytes left over past a whole number of three-byte entries are ignored.
        for (size_t i = 0; i + 2 < p.palette.size(); i += 3)
            colors.push_back(png_color{p.palette[i], p.palette[i + 1], p.palette[i + 2]});
        if (!colors.empty())
            png_set_PLTE(png, info, colors.data(), int(colors.size()));
        if (p.filters >= 0)
            png_set_filter(png, PNG_FILTER_TYPE_BASE, p.filters);
        png_write_info(png, info);

        // Pack each row at the picture's depth, most significant bits first.
        const int samples = channels(p.color_type);
        const int bits = p.bit_depth * samples;
        const size_t row_bytes = (size_t(p.width) * bits + 7) / 8;
        // With Adam7, libpng's interlace handling wants every full row once per pass (seven
        // passes) and picks each pass's pixels itself.
        const int passes = p.interlaced ? png_set_interlace_handling(png) : 1;
        std::vector<std::vector<uint8_t>> packed(p.height, std::vector<uint8_t>(row_bytes));
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width * uint32_t(samples); ++x) {
                unsigned value = p.indices[size_t(y) * p.width * samples + x];
                if (p.bit_depth == 16) {
                    // At depth 16 a sample's byte fills both bytes of the sample, so 0xAB is
                    // written as 0xABAB.
                    packed[y][x * 2] = uint8_t(value);
                    packed[y][x * 2 + 1] = uint8_t(value);
                    continue;
                }
                size_t bit = size_t(x) * p.bit_depth;
                // Samples pack left to right from the high bits: at depth 2, sample 5 starts at
                // bit 10, so it lands in byte 1 shifted left by 4.
                packed[y][bit / 8] |= uint8_t(value << (8 - p.bit_depth - bit % 8));
            }
        }
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < p.height; ++y)
                png_write_row(png, packed[y].data());
        png_write_end(png, nullptr);
    } catch (...) {
        png_destroy_write_struct(&png, &info);
        throw;
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

void write_png(const std::string& path, const png_picture& picture)
{
    std::vector<uint8_t> bytes = encode_png(picture);
    FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes can fail to reach the file only when it is
    // closed.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}
