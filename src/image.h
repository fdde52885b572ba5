#pragma once
// The loaded picture and its tile state, shared by every part of the program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One cell of the tile list, in map order. A unique entry's pixels live in
// image::tile_pixels at index * tile_size * tile_size; a reference entry shows
// the earlier unique tile `index` mirrored by `mirror_type`.
struct tile_entry {
    uint32_t checksum[4]; // CRC-32 unmirrored, mirrored h, v, both; zero in a reference
    int mirror_type;      // bit 0 horizontal, bit 1 vertical
    uint32_t index;       // 0-based number of the tile the cell shows
};

struct image {
    std::string filename; // the path exactly as given, extension included
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    // All pixel rows in one block, one palette index per byte; row y starts at
    // y * width. Allocated without zeroing: the loader fills every byte.
    std::unique_ptr<uint8_t[]> pixels;
    std::vector<uint8_t> palette; // red, green, blue per entry
    int num_palette = 0;

    // Tile state, replaced by every make_tiles call.
    int64_t tile_size = 0; // 0 until tiles are made
    uint32_t num_tiles = 0;
    std::vector<tile_entry> tiles;    // one entry per whole tile, map order
    std::vector<uint8_t> tile_pixels; // pixels of the unique tiles, by index

    const uint8_t* row(uint32_t y) const { return pixels.get() + size_t(y) * width; }
};
