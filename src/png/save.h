#pragma once
// Writing pictures: previews and tile sheets.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An 8-bit picture: palette indices with `palette` (3 bytes per entry, at
// most 256 entries), or RGB (3 bytes per pixel) when `palette` is empty.
// The pixels are borrowed: the caller keeps them alive while saving.
struct png_output {
    uint32_t width = 0, height = 0;
    std::string_view pixels;
    std::string palette;
};

// Writes `picture` to `path`, RGB pixels of at most 256 colours paletted (the
// colours in order of first use), fast and unfiltered; every write, the flush
// and the close are checked. Throws std::runtime_error naming the path on any failure, and
// leaves no partial file behind.
void save_png(const std::string& path, const png_output& picture);

// A paletted picture drawn a band of rows at a time, so that it is never held
// whole: fill(first_row, rows, out) writes `rows` rows of indices from
// first_row into `out`, one index a byte, each below the palette's entries.
// Bands come from the top, band_rows rows each (the last may be shorter).
struct png_bands {
    uint32_t width = 0, height = 0;
    uint32_t band_rows = 1;
    std::string palette; // 3 bytes per entry, 1 to 256 entries
    std::function<void(uint32_t first_row, uint32_t rows, uint8_t* out)> fill;
};

// Writes `picture` to `path` as save_png does.
void save_png_bands(const std::string& path, const png_bands& picture);
