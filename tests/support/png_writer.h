#pragma once
// Writes test pictures through libpng, from readable descriptions.

#include <cstdint>
#include <string>
#include <vector>

struct png_picture {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 8;
    int color_type = 3;           // libpng colour type; 3 is palette
    std::vector<uint8_t> palette; // red, green, blue per entry; no PLTE chunk when empty
    std::vector<uint8_t> indices; // width x height samples, row by row
    bool interlaced = false;
    int filters = -1; // libpng's PNG_FILTER_* mask for png_set_filter; -1: libpng's choice
};

// A paletted picture from rows of hex digits, one digit per pixel index
// ("0123" is four pixels); `colors` palette entries of distinct greys.
png_picture picture_from_rows(const std::vector<std::string>& rows, int bit_depth = 8,
                              int colors = 16);

// A palette of `count` entries whose colours are easy to tell apart.
std::vector<uint8_t> test_palette(int count);

std::vector<uint8_t> encode_png(const png_picture& picture);
void write_png(const std::string& path, const png_picture& picture);
