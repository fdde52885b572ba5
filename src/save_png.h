#pragma once
// Writing pictures: previews and tile sheets.

#include <cstdint>
#include <string>
#include <vector>

// An 8-bit picture: palette indices with `palette` (3 bytes per entry, at
// most 256 entries), or RGB (3 bytes per pixel) when `palette` is empty.
struct png_output {
    uint32_t width = 0, height = 0;
    std::string pixels;
    std::string palette;
};

// Writes `picture` to `path`; every write, the flush and the close are
// checked. Throws std::runtime_error naming the path on any failure, and
// leaves no partial file behind.
void save_png(const std::string& path, const png_output& picture);
