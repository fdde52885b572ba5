#pragma once
// Real-looking graphics data drawn in code, for the compressors' tests and
// size table: a title screen (tiles with repeats, in several consoles'
// layouts, and its map), a level tileset, a font in 1bpp and 2bpp, and
// random tiles. Deterministic, so sizes can be compared between runs.

#include <cstdint>
#include <string>
#include <vector>

struct corpus_file {
    std::string name;
    std::vector<uint8_t> data;
};

std::vector<corpus_file> graphics_corpus();
