#pragma once
// Blocks of pixels as large as a picture. Big ones are mapped straight from
// the system with transparent huge pages asked for: on virtual machines,
// faulting in a picture 4 KiB at a time can cost more than decoding it.

#include <cstddef>
#include <cstdint>
#include <memory>

struct block_release {
    size_t mapped_bytes = 0; // 0: the block came from new[]
    void operator()(uint8_t* block) const;
};

// Owns a block from allocate_block, or one from new[] given to reset().
using pixel_block = std::unique_ptr<uint8_t[], block_release>;

// `bytes` bytes, not zeroed; null when the system has no such block.
pixel_block allocate_block(size_t bytes);
