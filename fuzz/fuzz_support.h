#pragma once
// Shared by the fuzz targets and their replay driver: a scratch folder for the
// picture bytes, an engine state with a memory budget, and a reader that turns
// the fuzzer's bytes into choices.

#include "png_writer.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The entry point that every target defines; libFuzzer or the replay driver calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A folder private to this process, removed when it ends.
const std::string& scratch_dir();

// Writes `size` bytes to a file in the scratch folder and returns its path:
// load_png reads from a path, and ends the process when the file is missing.
std::string write_scratch_file(const char* name, const uint8_t* data, size_t size);

// Recomputes the CRC of every whole chunk after the signature, so that
// mutations reach the decoder instead of stopping at the first checksum test.
void repair_chunk_crcs(std::vector<uint8_t>& png);

// Encodes `picture` with the libpng writer, whose palette must cover every
// index, and then cuts its PLTE chunk down to `palette_entries`: the way to
// get a picture that uses indices beyond its palette.
std::vector<uint8_t> encode_with_short_palette(png_picture picture, int palette_entries);

// An engine state whose allocator refuses to hold more than `limit` bytes, so
// that a call asking for a giant table fails with the engine's memory error
// instead of exhausting the machine. Null when the state cannot be made.
lua_State* new_budget_state(size_t limit);
void close_budget_state(lua_State* L);

// Consumes the fuzzer's bytes front to back; past the end every read gives 0.
struct byte_reader {
    const uint8_t* data;
    size_t size;

    bool empty() const { return size == 0; }
    uint8_t byte();
    uint64_t bits(int count); // count is a multiple of 8, at most 64
    std::string text(size_t max_length);
};
