// Pictures that are not paletted: every colour type and depth loads to RGBA.

#include "load_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string suite = TILVERT_PNGSUITE_DIR;

struct reference {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> rgba; // full precision: 16-bit samples stay 16-bit
    int depth = 8;
};

// An independent reading: libpng restructures the samples (grey to three
// channels, tRNS to alpha, bits below 8 spread) but keeps 16-bit samples, so
// the rounding to 8 bits is done here.
reference read_reference(const std::string& path)
{
    reference ref;
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
        if (png_get_bit_depth(png, info) == 16)
            png_set_swap(png); // host order below
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        ref.width = png_get_image_width(png, info);
        ref.height = png_get_image_height(png, info);
        ref.depth = png_get_bit_depth(png, info);
        const size_t row_bytes = png_get_rowbytes(png, info);
        std::vector<uint8_t> rows(row_bytes * ref.height);
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < ref.height; ++y)
                png_read_row(png, rows.data() + y * row_bytes, nullptr);
        for (size_t i = 0; i < size_t(ref.width) * ref.height * 4; ++i)
            ref.rgba.push_back(ref.depth == 16 ? uint16_t(rows[2 * i] | rows[2 * i + 1] << 8)
                                               : rows[i]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ref;
}

uint8_t to_8_bits(uint16_t v, int depth)
{
    return depth == 16 ? uint8_t((uint32_t(v) * 255 + 32767) / 65535) : uint8_t(v);
}

TEST(Truecolour, EveryPngSuiteColourTypeLoadsAsLibpngExpandsIt)
{
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        const std::string file = entry.path().filename().string();
        if (file.find("3p") != std::string::npos || entry.path().extension() != ".png")
            continue;
        SCOPED_TRACE(file);
        // Refused exactly as before unless asked for.
        EXPECT_EQ(load_png(entry.path().c_str()).failure, load_failure::not_paletted);
        load_result loaded = load_png(entry.path().c_str(), true);
        ASSERT_TRUE(loaded.pic) << loaded.message;
        const picture& pic = *loaded.pic;
        ASSERT_TRUE(pic.rgba);
        reference ref = read_reference(entry.path().string());
        ASSERT_EQ(pic.width, ref.width);
        ASSERT_EQ(pic.height, ref.height);
        uint64_t partial = 0;
        for (size_t i = 0; i < size_t(pic.width) * pic.height; ++i) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(pic.rgba[i * 4 + c], to_8_bits(ref.rgba[i * 4 + c], ref.depth))
                    << "pixel " << i << " channel " << c;
            const uint8_t alpha = to_8_bits(ref.rgba[i * 4 + 3], ref.depth);
            partial += alpha != 0 && alpha != 255;
            ASSERT_EQ(pic.rgba[i * 4 + 3], alpha >= half_alpha ? 255 : 0) << "pixel " << i;
        }
        EXPECT_EQ(loaded.partial_alpha, partial);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// Interlaced files load like their plain twins.
TEST(Truecolour, InterlacedTwins)
{
    for (const char* name : {"basn0g16.png", "basn2c08.png", "basn4a16.png", "basn6a08.png"}) {
        load_result plain = load_png((suite + "/" + name).c_str(), true);
        load_result interlaced = load_png((suite + "/i" + name).c_str(), true);
        ASSERT_TRUE(plain.pic && interlaced.pic) << name;
        const size_t bytes = size_t(plain.pic->width) * plain.pic->height * 4;
        EXPECT_TRUE(std::equal(plain.pic->rgba.get(), plain.pic->rgba.get() + bytes,
                               interlaced.pic->rgba.get()))
            << name;
    }
}

} // namespace
