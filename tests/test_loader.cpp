// The paletted PNG loader: unpacking, interlace and the PngSuite files. The
// ways a picture can fail to load are in test_bad_input.cpp.

#include "png/load.h"
#include "png/rows.h"
#include "png_chunks.h"
#include "png_writer.h"
#include "run.h"
#include "script_env.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Copies width times height bytes from the pixels, so it relies on the loader storing one unpacked
// index per byte, row after row with no padding. This is the form the tests compare against
// png_picture::indices.
std::vector<uint8_t> indices_of(const picture& img)
{
    return std::vector<uint8_t>(img.pixels.get(),
                                img.pixels.get() + size_t(img.width) * img.height);
}

// The picture as colours: the twins of the suite order their palettes differently.
std::vector<uint8_t> colours_of(const picture& img)
{
    // Each index picks the three bytes at 3 * index in the palette, so index 2 gives palette bytes
    // 6, 7 and 8.
    std::vector<uint8_t> out;
    for (uint8_t index : indices_of(img))
        out.insert(out.end(), img.palette.begin() + 3 * index, img.palette.begin() + 3 * index + 3);
    return out;
}

// The width passed is the count of expected values, so any bits after the last pixel are padding.
// For example, at depth 1, 0xB2 gives 1,0,1,1,0,0,1,0 and the high bits 0,1 of the second byte end
// the ten pixels. This is why the 0x40 and 0x7F cases must agree.
TEST(Unpack, PacksFromTheHighBitsAndIgnoresPadding)
{
    struct unpack_case {
        int depth;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> expected;
    } cases[] = {
        {4, {0x1F, 0xA0}, {1, 15, 10, 0}},
        {2, {0xE4}, {3, 2, 1, 0}},
        {1, {0xB2, 0x40}, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1}},
        {1, {0xB2, 0x7F}, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1}}, // padding bits set
        {4, {0x12, 0x3F}, {1, 2, 3}},
        {8, {7, 200, 255}, {7, 200, 255}},
    };
    for (const unpack_case& c : cases) {
        std::vector<uint8_t> out(c.expected.size());
        // Arguments are the packed source, the one-byte-per-pixel destination, the pixel count and
        // the bit depth.
        unpack_row(c.packed.data(), out.data(), uint32_t(out.size()), c.depth);
        EXPECT_EQ(out, c.expected) << "depth " << c.depth;
    }
}

// Every depth with widths that leave padding bits, plain and interlaced.
TEST(Loader, EveryDepthAndWidth)
{
    for (int depth : {1, 2, 4, 8}) {
        // Widths like 3 or 9 at depth 1 or 2 leave a partly used last byte in each row. At depth
        // 4, odd widths leave a spare low nibble.
        for (uint32_t width : {1u, 3u, 7u, 9u, 13u}) {
            for (bool interlaced : {false, true}) {
                png_picture p;
                p.width = width;
                p.height = 11;
                p.bit_depth = depth;
                p.interlaced = interlaced;
                // The palette has exactly 1 << depth entries, so num_palette is expected to match
                // it.
                p.palette = test_palette(1 << depth);
                // The modulo keeps every index inside the palette. For example, at depth 2, i = 4
                // gives (28 + 1) % 4 = 1.
                for (uint32_t i = 0; i < width * p.height; ++i)
                    p.indices.push_back(uint8_t((i * 7 + i / 3) % (1u << depth)));
                auto img = load_picture(p);
                ASSERT_TRUE(img);
                EXPECT_EQ(img->width, width);
                EXPECT_EQ(img->height, 11u);
                EXPECT_EQ(img->bit_depth, depth);
                EXPECT_EQ(img->num_palette, 1 << depth);
                EXPECT_EQ(img->palette, p.palette);
                EXPECT_EQ(indices_of(*img), p.indices)
                    << "depth " << depth << " width " << width << " interlaced " << interlaced;
            }
        }
    }
}

TEST(Loader, IndicesBeyondThePaletteAreKept)
{
    // libpng will not write such a picture: shorten its palette afterwards.
    png_picture p = picture_from_rows({"0912", "4000"}, 4, 16);
    std::vector<uint8_t> bytes = encode_png(p);
    std::vector<png_chunk> chunks = split_chunks(std::string(bytes.begin(), bytes.end()));
    find_chunk(chunks, "PLTE").data.resize(15);
    temp_dir dir;
    write_file(dir.file("p.png"), join_chunks(chunks));
    auto img = load_png(dir.file("p.png").c_str()).pic;
    ASSERT_TRUE(img);
    EXPECT_EQ(img->num_palette, 5);
    EXPECT_EQ(img->palette.size(), 15u);
    EXPECT_EQ(indices_of(*img), p.indices);
}

// An independent reading: libpng expanding the indices to bytes itself.
std::vector<uint8_t> reference_indices(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    // Any libpng error jumps back to this setjmp with a non-zero value. The reading is then
    // skipped or cut short, and out keeps whatever it held.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        // png_set_packing expands depths below 8 to one byte per index, matching the loader's
        // layout.
        png_set_packing(png);
        // Returns 7 for an Adam7 file and 1 otherwise. Each pass rewrites only its own pixels in
        // the same rows, so the buffer is complete after the last pass.
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        out.resize(size_t(w) * h);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y)
                png_read_row(png, out.data() + size_t(y) * w, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

const std::string suite = TILVERT_PNGSUITE_DIR;

TEST(PngSuite, PalettedFilesLoadLikeLibpngReadsThem)
{
    int checked = 0;
    // The count of checked files guards against an empty or wrong directory, where the loop would
    // pass without testing anything.
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        std::string file = entry.path().filename().string();
        // Per the PngSuite naming, "3p" marks colour type 3, which is paletted. Only those files
        // are expected to load.
        if (file.find("3p") == std::string::npos || entry.path().extension() != ".png")
            continue;
        auto img = load_png(entry.path().c_str()).pic;
        ASSERT_TRUE(img) << file;
        EXPECT_EQ(indices_of(*img), reference_indices(entry.path().string())) << file;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no paletted PngSuite files in " << suite;
}

TEST(PngSuite, InterlacedTwinsLoadTheSameIndices)
{
    const std::pair<const char*, const char*> twins[] = {
        {"basn3p01.png", "interlaced-ibasn3p01.png"}, {"basn3p02.png", "interlaced-ibasn3p02.png"},
        {"basn3p04.png", "interlaced-ibasn3p04.png"}, {"basn3p08.png", "ibasn3p08.png"},
        {"ftbbn3p08.png", "iftbbn3p08.png"},          {"ftp1n3p08.png", "iftp1n3p08.png"},
    };
    for (auto [plain, interlaced] : twins) {
        auto a = load_png((suite + "/" + plain).c_str()).pic;
        auto b = load_png((suite + "/" + interlaced).c_str()).pic;
        ASSERT_TRUE(a && b) << plain;
        EXPECT_EQ(a->width, b->width);
        // Colours, not indices, are compared, so differing palette orders still match pixel for
        // pixel.
        EXPECT_EQ(colours_of(*a), colours_of(*b)) << plain;
    }
}

// The script's convert is never reached in the refusal test, which is why standard output must
// stay empty.
const char* const loader_script = "function convert() print('converted') end";

TEST(PngSuite, OtherColourTypesAreRefused)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), loader_script);
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        std::string file = entry.path().filename().string();
        // This is the inverse filter of the paletted test: every other PNG must be refused with
        // the fixed message and status 1.
        if (file.find("3p") != std::string::npos || entry.path().extension() != ".png")
            continue;
        run_result r = run_tilvert({dir.file("s.lua"), entry.path().string()});
        EXPECT_EQ(r.out, "") << file;
        EXPECT_EQ(r.err, "png file isn't paletted\n") << file;
        EXPECT_EQ(r.status, 1) << file;
        // Peak memory is checked only where it can be measured. It shows a refused file is not
        // decoded beyond a small bound.
        if (memory_is_measured()) {
            EXPECT_LT(r.peak_rss_kib, memory_bound_kib(0)) << file; // 32 x 32 at most
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
