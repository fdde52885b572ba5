#include "png/save.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// libpng's error text for the caller; the handler jumps back to write_rows.
struct write_error {
    char message[256];
};

void on_error(png_structp png, png_const_charp message)
{
    auto* error = static_cast<write_error*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// RGB pixels as indices into the colours they hold, numbered in the order
// they first appear; false when they hold more than 256. A paletted file is
// a third of the bytes to compress and needs no filter search.
bool index_colours(std::string_view rgb, std::string& indices, std::vector<png_color>& colours)
{
    constexpr uint32_t empty = UINT32_MAX;
    constexpr size_t slots = 1024; // a power of two past 256, so probes stay short
    uint32_t keys[slots];
    uint8_t values[slots];
    std::fill(keys, keys + slots, empty);
    const size_t count = rgb.size() / 3;
    indices.resize(count);
    const auto* pixel = reinterpret_cast<const uint8_t*>(rgb.data());
    uint32_t last = empty;
    uint8_t last_index = 0;
    for (size_t i = 0; i < count; ++i, pixel += 3) {
        const uint32_t key = uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
        if (key != last) {
            size_t slot = (key * 0x9e3779b1u) >> 22;
            while (keys[slot] != key && keys[slot] != empty)
                slot = (slot + 1) & (slots - 1);
            if (keys[slot] == empty) {
                if (colours.size() == 256)
                    return false;
                keys[slot] = key;
                values[slot] = uint8_t(colours.size());
                colours.push_back(png_color{pixel[0], pixel[1], pixel[2]});
            }
            last = key;
            last_index = values[slot];
        }
        indices[i] = char(last_index);
    }
    return true;
}

// The fewest bits per pixel that hold indices up to `largest`: fewer bytes
// to compress.
int depth_for(size_t largest)
{
    return largest < 2 ? 1 : largest < 4 ? 2 : largest < 16 ? 4 : 8;
}

int index_depth(std::string_view indices)
{
    uint8_t largest = 0;
    for (char index : indices)
        largest = std::max(largest, uint8_t(index));
    return depth_for(largest);
}

// Where the rows come from: a whole picture, or bands drawn when reached.
struct row_source {
    std::string_view pixels;
    const png_bands* bands = nullptr;
    uint8_t* band = nullptr; // band_rows rows of the bands' width
};

// Row y of the source; a band is drawn before its first row is written, not
// while libpng runs, so no longjmp crosses its frames.
const uint8_t* source_row(const row_source& source, uint32_t y, size_t row_bytes)
{
    if (!source.bands)
        return reinterpret_cast<const uint8_t*>(source.pixels.data()) + size_t(y) * row_bytes;
    const png_bands& b = *source.bands;
    const uint32_t offset = y % b.band_rows;
    if (offset == 0)
        b.fill(y, std::min(b.band_rows, b.height - y), source.band);
    return source.band + size_t(offset) * row_bytes;
}

// The frame that calls setjmp holds only trivially destructible objects.
bool write_rows(png_structp png, png_infop info, std::FILE* file, uint32_t width, uint32_t height,
                int depth, const row_source* source, const png_color* colours, int colour_count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // Previews are written on every build: run-length compression takes the
    // same short time whatever the picture, a fraction of level 1's on
    // tiles of many colours, and still shrinks flat areas.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    const bool paletted = colour_count > 0;
    // Tiles rarely gain from filtering, and choosing a filter per row costs
    // more than the deflate that follows.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, depth,
                 paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletted)
        png_set_PLTE(png, info, colours, colour_count);
    png_write_info(png, info);
    if (depth < 8)
        png_set_packing(png); // the rows hold one index a byte

    const size_t row_bytes = size_t(width) * (paletted ? 1 : 3);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, source_row(*source, y, row_bytes));
    png_write_end(png, info);
    return true;
}

[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    std::remove(path.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
}

void check_size(const std::string& path, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > 1000000 || height > 1000000)
        throw std::invalid_argument("cannot write " + path + ": a picture needs 1 to 1000000 " +
                                    "pixels per side");
}

std::vector<png_color> colours_of(const std::string& path, const std::string& palette)
{
    if (palette.size() % 3 != 0 || palette.size() > 3 * 256)
        throw std::invalid_argument("cannot write " + path +
                                    ": a palette holds 1 to 256 entries of 3 bytes");
    std::vector<png_color> colours;
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back(
            png_color{uint8_t(palette[i]), uint8_t(palette[i + 1]), uint8_t(palette[i + 2])});
    return colours;
}

void write_file(const std::string& path, uint32_t width, uint32_t height, int depth,
                const row_source& source, const std::vector<png_color>& colours)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    write_error error{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    try {
        written = png && info &&
                  write_rows(png, info, file, width, height, depth, &source, colours.data(),
                             int(colours.size()));
    } catch (const std::exception&) { // a band that could not be drawn
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path.c_str());
        throw;
    }
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!written) {
        std::fclose(file);
        fail(path, png && info ? error.message : "out of memory");
    }
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int saved_errno = errno;
    if (std::fclose(file) != 0 || !flushed)
        fail(path, std::strerror(flushed ? errno : saved_errno));
}

} // namespace

void save_png_bands(const std::string& path, const png_bands& picture)
{
    check_size(path, picture.width, picture.height);
    std::vector<png_color> colours = colours_of(path, picture.palette);
    if (colours.empty() || picture.band_rows == 0 || !picture.fill)
        throw std::invalid_argument("cannot write " + path + ": bands need a palette and rows");
    std::vector<uint8_t> band(size_t(picture.width) * std::min(picture.band_rows, picture.height));
    row_source source;
    source.bands = &picture;
    source.band = band.data();
    write_file(path, picture.width, picture.height, depth_for(colours.size() - 1), source, colours);
}

void save_png(const std::string& path, const png_output& picture)
{
    const bool paletted = !picture.palette.empty();
    check_size(path, picture.width, picture.height);
    std::vector<png_color> colours = colours_of(path, picture.palette);
    const uint64_t expected = uint64_t(picture.width) * picture.height * (paletted ? 1 : 3);
    if (picture.pixels.size() != expected)
        throw std::invalid_argument("cannot write " + path + ": expected " +
                                    std::to_string(expected) + " bytes of pixels, got " +
                                    std::to_string(picture.pixels.size()));
    std::string indices;
    std::string_view pixels = picture.pixels;
    if (!paletted) {
        if (index_colours(picture.pixels, indices, colours))
            pixels = indices;
        else
            colours.clear();
    }
    const int depth = colours.empty() ? 8 : index_depth(pixels);
    row_source source;
    source.pixels = pixels;
    write_file(path, picture.width, picture.height, depth, source, colours);
}
