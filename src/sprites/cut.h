#pragma once
// Cutting one frame of a sprite sheet into hardware sprites: rectangles of
// the sizes the hardware draws that together cover every opaque pixel, as
// few as possible, then with as few tiles as possible.

#include <cstddef>
#include <cstdint>
#include <vector>

struct piece_size {
    uint32_t width = 8, height = 8; // pixels, multiples of the tile side
};

struct sprite_piece {
    // Top-left corner from the frame's top-left. A piece larger than what it
    // covers may stick out of the frame to the right and below.
    int64_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

// Frames are cut up to this many pixels wide and tall.
constexpr uint32_t max_frame_side = 1024;

// Frames whose opaque parts keep the search below this many nodes in all
// are cut exactly; the rest keep the best cut found by then.
constexpr uint64_t default_node_budget = 20000;

struct cut_rules {
    std::vector<piece_size> sizes; // what the hardware draws
    // The hardware sets one size for all sprites: every piece of the frame
    // takes the one size that cuts it best.
    bool one_size = false;
    uint32_t tile_side = 8; // tiles are counted in squares of this side
    uint64_t node_budget = default_node_budget;
};

struct frame_cut {
    std::vector<sprite_piece> pieces; // by top edge, then left edge
    uint64_t tiles = 0;
    bool exact = false; // proven minimal
};

// `opaque` holds width x height bytes, rows `stride` bytes apart; every
// nonzero byte must be covered by a piece. Throws std::invalid_argument for
// rules no cut can follow (no sizes, a size that is no whole number of tiles
// or wider or taller than 64 pixels, a tile side outside 1 to 64).
frame_cut cut_frame(const uint8_t* opaque, size_t stride, uint32_t width, uint32_t height,
                    const cut_rules& rules);

// The fixed grid cut that simple tools make, for comparison: cells of the
// largest size from the frame's top-left corner, one piece per cell that
// holds an opaque pixel, shrunk to the smallest size covering them. With
// one_size, the best of one grid per size.
frame_cut grid_cut(const uint8_t* opaque, size_t stride, uint32_t width, uint32_t height,
                   const cut_rules& rules);
