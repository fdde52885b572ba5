#pragma once
// Minimum of keys over a sliding range of indexes, for the programmes whose
// blocks end at the current position and may start anywhere in a window of
// at most 255 positions (GBA RLE and gbcompress). Indexes arrive in
// increasing order; those below the range leave from the front.

#include <array>
#include <cstdint>

struct window_minimum {
    struct entry {
        uint32_t index;
        int64_t key;
    };
    std::array<entry, 256> ring;
    uint32_t front = 0, back = 0;

    void push(uint32_t index, int64_t key)
    {
        while (back != front && ring[(back - 1) & 255].key >= key)
            --back;
        ring[back++ & 255] = {index, key};
    }
    void drop_below(uint32_t lowest)
    {
        while (back != front && ring[front & 255].index < lowest)
            ++front;
    }
    bool empty() const { return back == front; }
    const entry& best() const { return ring[front & 255]; }
};
