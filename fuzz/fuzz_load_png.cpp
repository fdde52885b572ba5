// The picture loader on arbitrary bytes. Beyond not crashing, a picture that
// loads must keep the record's promises: every index fits the file's bit
// depth and the palette copy holds exactly its entry count. Chunk CRCs are
// repaired first: a failed checksum is libpng's business and the tests' table.
// With any colour type allowed, the direct truecolour reader and libpng must
// agree on every file that both read.

#include "fuzz_support.h"
#include "png/load.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// libdeflate reads a few deflate streams that zlib refuses (codes that RFC
// 1951 leaves open, such as an incomplete code with one symbol used); those
// are the only files the direct reader may take where libpng fails.
bool is_inflate_refusal(const std::string& message)
{
    for (const char* refusal :
         {"IDAT: invalid code lengths set", "IDAT: invalid bit length repeat",
          "IDAT: invalid literal/lengths set", "IDAT: invalid distances set",
          "IDAT: too many length or distance symbols", "IDAT: invalid literal/length code",
          "IDAT: invalid distance code", "IDAT: invalid code -- missing end-of-block"})
        if (message == refusal)
            return true;
    return false;
}

void check_direct_reader(const std::string& path)
{
    const load_result either = load_png(path.c_str(), true);
    const load_result libpng = load_png(path.c_str(), true, true);
    if (either.failure != libpng.failure) {
        if (either.failure == load_failure::none && is_inflate_refusal(libpng.message))
            return;
        std::abort();
    }
    if (either.message != libpng.message || either.warnings != libpng.warnings ||
        either.partial_alpha != libpng.partial_alpha ||
        either.first_partial_x != libpng.first_partial_x ||
        either.first_partial_y != libpng.first_partial_y)
        std::abort();
    if (!either.pic)
        return;
    const picture &a = *either.pic, &b = *libpng.pic;
    if (a.width != b.width || a.height != b.height || a.bit_depth != b.bit_depth ||
        a.palette != b.palette || !a.rgba != !b.rgba)
        std::abort();
    const size_t bytes = size_t(a.width) * a.height * (a.rgba ? 4 : 1);
    const uint8_t* pa = a.rgba ? a.rgba.get() : a.pixels.get();
    const uint8_t* pb = b.rgba ? b.rgba.get() : b.pixels.get();
    if (!std::equal(pa, pa + bytes, pb))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    repair_chunk_crcs(file);
    std::string path = write_scratch_file("picture.png", file.data(), file.size());
    check_direct_reader(path);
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
