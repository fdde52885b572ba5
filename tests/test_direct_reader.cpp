// The direct reader of plain 8-bit RGB and RGBA files must load exactly what
// libpng loads, and leave everything unusual, damaged files above all, to
// libpng, so that its messages and warnings are the user's.

#include "png/load.h"
#include "png_chunks.h"
#include "png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Writes the bytes to a scratch file in the temporary directory and returns its path, which the
// caller removes; the name carries the process id, so test binaries running at the same time never
// share a file.
std::string write_scratch(const std::string& name, const std::string& bytes)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tilvert-direct-" + std::to_string(::getpid()) + "-" + name))
                                 .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Both readers on one file: the same outcome to the last pixel and warning.
void expect_same_as_libpng(const std::string& path)
{
    const load_result direct = load_png(path.c_str(), true);
    const load_result libpng = load_png(path.c_str(), true, true);
    // This is an assert rather than an expect, so a mismatched outcome stops here before the
    // picture checks, which would otherwise touch a missing picture.
    ASSERT_EQ(direct.failure, libpng.failure) << direct.message << " / " << libpng.message;
    EXPECT_EQ(direct.message, libpng.message);
    EXPECT_EQ(direct.warnings, libpng.warnings);
    EXPECT_EQ(direct.partial_alpha, libpng.partial_alpha);
    EXPECT_EQ(direct.first_partial_x, libpng.first_partial_x);
    EXPECT_EQ(direct.first_partial_y, libpng.first_partial_y);
    // A load that produced no picture has nothing more to compare; the failure, message and
    // warnings were already matched above.
    if (!direct.pic)
        return;
    // The sizes must match before the byte comparison, because `bytes` is computed from the direct
    // picture and is also used to read the libpng buffer.
    ASSERT_EQ(direct.pic->width, libpng.pic->width);
    ASSERT_EQ(direct.pic->height, libpng.pic->height);
    EXPECT_EQ(direct.pic->bit_depth, libpng.pic->bit_depth);
    EXPECT_EQ(direct.pic->palette, libpng.pic->palette);
    ASSERT_TRUE(direct.pic->rgba && libpng.pic->rgba);
    // Both outputs are expanded to four bytes per pixel, so a 13 by 6 picture compares 13 * 6 * 4
    // = 312 bytes.
    const size_t bytes = size_t(direct.pic->width) * direct.pic->height * 4;
    EXPECT_TRUE(
        std::equal(direct.pic->rgba.get(), direct.pic->rgba.get() + bytes, libpng.pic->rgba.get()));
}

// Noisy pixels with runs and partial alpha, so that every filter predicts
// both well and badly.
png_picture noisy_picture(uint32_t width, uint32_t height, int colour_type, int filters,
                          unsigned seed)
{
    // A fixed seed makes each picture reproducible, so a failing case can be rerun with the same
    // pixels.
    std::mt19937 rng(seed);
    png_picture p;
    p.width = width;
    p.height = height;
    p.color_type = colour_type;
    p.filters = filters;
    // Colour type 6 is RGBA with four channels; colour type 2 is RGB with three.
    const int channels = colour_type == 6 ? 4 : 3;
    // Each colour sample copies the same channel of the previous pixel, at `size() - channels`,
    // three times in four; otherwise it takes bits 8 to 15 of the random number. This gives both
    // runs and noise.
    for (size_t i = 0; i < size_t(width) * height; ++i)
        for (int c = 0; c < channels; ++c) {
            const unsigned r = rng();
            // The alpha channel is 255 for a third of the values and 0 for another third, and any
            // byte for the rest, which produces partial alpha.
            if (c == 3)
                p.indices.push_back(r % 3 == 0 ? 255 : r % 3 == 1 ? 0 : uint8_t(r >> 8));
            else
                p.indices.push_back(i > 0 && r % 4 != 0 ? p.indices[p.indices.size() - channels]
                                                        : uint8_t(r >> 8));
        }
    return p;
}

std::string as_string(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The loops cover 2 colour types, 6 filter settings and 8 widths, which is 96 files of height 9,
// and each file gets its own seed.
TEST(DirectReader, EveryFilterAndWidthLoadsAsLibpngLoadsIt)
{
    unsigned seed = 1;
    for (int colour_type : {2, 6})
        for (int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                            PNG_FILTER_PAETH, PNG_ALL_FILTERS})
            for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 17u, 64u}) {
                SCOPED_TRACE("colour type " + std::to_string(colour_type) + ", filters " +
                             std::to_string(filters) + ", width " + std::to_string(width));
                const std::string path = write_scratch(
                    "filters.png",
                    as_string(encode_png(noisy_picture(width, 9, colour_type, filters, seed++))));
                expect_same_as_libpng(path);
                // Every iteration reuses the same scratch name, so each file is removed before the
                // next one is written.
                std::filesystem::remove(path);
            }
}

// The IDAT data of a picture inflated, changed by `edit`, and deflated again
// with zlib's `window_bits`.
std::string recompressed(const std::string& png, const std::function<void(std::string&)>& edit,
                         int window_bits = 15)
{
    // Only the first IDAT is rewritten, so the input must keep all of its image data in one IDAT.
    std::vector<png_chunk> chunks = split_chunks(png);
    png_chunk& idat = find_chunk(chunks, "IDAT");
    // The 64 KiB buffer must hold the whole inflated stream, or `uncompress` does not return Z_OK.
    // The 13 by 6 RGBA picture needs only 6 * (13 * 4 + 1) = 318 bytes.
    std::string raw(1 << 16, '\0');
    uLongf raw_size = uLongf(raw.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                         reinterpret_cast<const Bytef*>(idat.data.data()), uLong(idat.data.size())),
              Z_OK);
    raw.resize(raw_size);
    edit(raw);
    z_stream z{};
    // This uses level 9 and memLevel 8; `window_bits` sets the window that the zlib header
    // declares, so 14 gives a 16 KiB window.
    deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // Sizing the output with `deflateBound` lets the single `deflate` call with Z_FINISH complete
    // the stream.
    std::string packed(deflateBound(&z, uLong(raw.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    idat.data = packed;
    return join_chunks(chunks);
}

TEST(DirectReader, UnusualAndDamagedFilesGetLibpngsOutcome)
{
    const png_picture rgba = noisy_picture(13, 6, 6, PNG_ALL_FILTERS, 99);
    const std::string plain = as_string(encode_png(rgba));
    // Offsets into the plain file: its IHDR is 8..33, its only IDAT follows.
    const size_t idat_at = 33;
    auto with_chunks = [&](const std::function<void(std::vector<png_chunk>&)>& edit) {
        std::vector<png_chunk> chunks = split_chunks(plain);
        edit(chunks);
        return join_chunks(chunks);
    };
    // Flipping 0x20 changes one bit of the file.
    auto flipped = [&](size_t at) {
        std::string bytes = plain;
        bytes[at] = char(bytes[at] ^ 0x20);
        return bytes;
    };
    // Inserts before the first chunk of `type`; if there is no such chunk, `find_if` returns the
    // end and the chunk is appended.
    auto insert_before = [](std::vector<png_chunk>& chunks, const std::string& type,
                            png_chunk chunk) {
        auto at = std::find_if(chunks.begin(), chunks.end(),
                               [&](const png_chunk& c) { return c.type == type; });
        chunks.insert(at, std::move(chunk));
    };
    std::vector<png_chunk> plain_chunks = split_chunks(plain);
    const size_t idat_size = find_chunk(plain_chunks, "IDAT").data.size();
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"plain", plain},
        {"known ancillary chunks", with_chunks([&](auto& c) {
             insert_before(c, "IDAT", {"gAMA", be32(45455)});
             insert_before(c, "IDAT", {"pHYs", std::string(9, '\1')});
             insert_before(c, "IEND", {"tEXt", std::string("Comment\0hi", 10)});
         })},
        {"unknown ancillary chunk", with_chunks([&](auto& c) {
             // A lowercase first letter marks a chunk as ancillary, while QUIT below has an
             // uppercase one and is critical.
             insert_before(c, "IDAT", {"quIt", "x"});
         })},
        {"unknown critical chunk", with_chunks([&](auto& c) {
             insert_before(c, "IDAT", {"QUIT", "x"});
         })},
        {"suggested palette", with_chunks([&](auto& c) {
             // Six bytes make a palette of two RGB entries.
             insert_before(c, "IDAT", {"PLTE", std::string(6, '\7')});
         })},
        {"tRNS beside alpha", with_chunks([&](auto& c) {
             // The PNG standard does not allow tRNS with colour type 6, which already has an alpha
             // channel.
             insert_before(c, "IDAT", {"tRNS", std::string(6, '\0')});
         })},
        {"IDAT in three", with_chunks([&](auto& c) {
             // The compressed stream is cut at 5 and 45 bytes into three consecutive IDAT chunks.
             png_chunk& idat = find_chunk(c, "IDAT");
             const std::string data = idat.data;
             idat.data = data.substr(0, 5);
             insert_before(c, "IEND", {"IDAT", data.substr(5, 40)});
             insert_before(c, "IEND", {"IDAT", data.substr(45)});
         })},
        {"IDAT split by a text chunk", with_chunks([&](auto& c) {
             png_chunk& idat = find_chunk(c, "IDAT");
             const std::string data = idat.data;
             idat.data = data.substr(0, 20);
             insert_before(c, "IEND", {"tEXt", std::string("a\0b", 3)});
             insert_before(c, "IEND", {"IDAT", data.substr(20)});
         })},
        {"empty IDAT after the data", with_chunks([&](auto& c) {
             insert_before(c, "IEND", {"IDAT", ""});
         })},
        {"IEND with data",
         with_chunks([&](auto& c) { find_chunk(c, "IEND").data.assign(1, 'x'); })},
        {"no IEND", plain.substr(0, plain.size() - 12)},
        {"cut inside IDAT", plain.substr(0, idat_at + 30)},
        {"bytes after IEND", plain + "trailing"},
        {"IHDR CRC", flipped(30)},
        {"IDAT CRC", flipped(idat_at + 8 + idat_size)},
        {"IDAT data", flipped(idat_at + 8 + idat_size / 2)},
        {"text chunk CRC",
         [&] {
             std::string bytes = with_chunks([&](auto& c) {
                 insert_before(c, "IDAT", {"tEXt", std::string("a\0b", 3)});
             });
             // The text chunk sits where IDAT was, at 33, and its 3 data bytes end at 33 + 8 + 3,
             // where its CRC begins.
             bytes[idat_at + 8 + 3] ^= 1; // the text chunk's CRC
             return bytes;
         }()},
        {"bad chunk name", with_chunks([&](auto& c) {
             // A digit is not a letter, so this name breaks the rule that chunk names consist of
             // letters only.
             insert_before(c, "IDAT", {"q1it", "x"});
         })},
        {"data after the zlib stream",
         with_chunks([&](auto& c) { find_chunk(c, "IDAT").data += "zz"; })},
        {"Adler-32", with_chunks([&](auto& c) { find_chunk(c, "IDAT").data.back() ^= 1; })},
        {"filter 5", recompressed(plain, [](std::string& raw) { raw[2 * (13 * 4 + 1)] = 5; })},
        {"short image data",
         recompressed(plain, [](std::string& raw) { raw.resize(raw.size() - 7); })},
        {"long image data", recompressed(plain, [](std::string& raw) { raw += "more"; })},
        {"16 KiB window", recompressed(
                              plain, [](std::string&) {}, 14)},
        {"distances past the declared window",
         [&] {
             // Rows 40 on repeat rows 0 on, 20 KiB back, in a stream that
             // declares a 16 KiB window.
             png_picture far = noisy_picture(128, 80, 6, PNG_FILTER_NONE, 5);
             // The raw rows are 128 * 4 + 1 = 513 bytes, so copies into rows 40 to 79 reach back
             // 40 * 513 = 20520 bytes.
             std::copy(far.indices.begin(), far.indices.begin() + 40 * 128 * 4,
                       far.indices.begin() + 40 * 128 * 4);
             std::vector<png_chunk> c = split_chunks(as_string(encode_png(far)));
             std::string& zlib = find_chunk(c, "IDAT").data;
             // A CMF byte of 0x68 means deflate with CINFO 6, which declares a 2^(6+8) = 16 KiB
             // window.
             zlib[0] = 0x68;
             // This keeps the top three bits of FLG and picks FCHECK so that CMF * 256 + FLG is a
             // multiple of 31. For example, with top bits 0xC0, 26816 mod 31 = 1, so FCHECK is 30
             // and FLG is 0xDE.
             zlib[1] = char((zlib[1] & 0xe0) + (31 - (0x68 * 256 + (zlib[1] & 0xe0)) % 31) % 31);
             return join_chunks(c);
         }()},
        {"width beyond libpng's limit",
         with_chunks([&](auto& c) { find_chunk(c, "IHDR").data.replace(0, 4, be32(1000001)); })},
        {"RGB", as_string(encode_png(noisy_picture(13, 6, 2, PNG_ALL_FILTERS, 7)))},
        {"RGB with a colour key",
         [&] {
             std::vector<png_chunk> c =
                 split_chunks(as_string(encode_png(noisy_picture(13, 6, 2, PNG_ALL_FILTERS, 7))));
             // For colour type 2, tRNS holds one 16-bit sample for each of R, G and B, which is
             // six bytes.
             insert_before(c, "IDAT", {"tRNS", std::string(6, '\0')});
             return join_chunks(c);
         }()},
        {"16-bit RGBA",
         [&] {
             png_picture p = noisy_picture(5, 4, 6, PNG_ALL_FILTERS, 3);
             p.bit_depth = 16;
             return as_string(encode_png(p));
         }()},
    };
    // Each case is written to the same scratch name and removed afterwards, and the case name is
    // traced for any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_scratch("damaged.png", c.file);
        expect_same_as_libpng(path);
        std::filesystem::remove(path);
    }
}

} // namespace
