// The picture loader on arbitrary bytes. Beyond not crashing, a picture that
// loads must keep the record's promises: every index fits the file's bit
// depth and the palette copy holds exactly its entry count. Chunk CRCs are
// repaired first: a failed checksum is libpng's business and the tests' table.

#include "fuzz_support.h"
#include "load_png.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    repair_chunk_crcs(file);
    std::string path = write_scratch_file("picture.png", file.data(), file.size());
    load_result loaded = load_png(path.c_str());
    if (!loaded.pic) {
        if (loaded.failure == load_failure::none)
            std::abort();
        return 0;
    }
    const std::unique_ptr<picture>& picture = loaded.pic;

    const int depth = picture->bit_depth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
        std::abort();
    if (picture->num_palette < 0 || picture->num_palette > 256 ||
        picture->palette.size() != size_t(picture->num_palette) * 3)
        std::abort();
    if (picture->filename != path || loaded.failure != load_failure::none)
        std::abort();
    // Reading every pixel also lets the sanitizer see a block shorter than
    // width x height; the allocator's fill pattern shows up as an index too
    // large for depths below 8 when a pixel was never written.
    const unsigned largest = (1u << depth) - 1;
    for (uint32_t y = 0; y < picture->height; ++y) {
        const uint8_t* row = picture->row(y);
        for (uint32_t x = 0; x < picture->width; ++x)
            if (row[x] > largest)
                std::abort();
    }
    return 0;
}
