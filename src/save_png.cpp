/*
 * Writes a picture as an 8-bit paletted or RGB PNG with libpng. Arguments are checked before the
 * file is created. libpng errors go through on_error, which keeps the text and jumps back into
 * write_rows so that it returns false. The write structs are then destroyed, and on any failure
 * the file is closed, removed and a std::runtime_error thrown.
 */
#include "save_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// libpng's error text for the caller; the handler jumps back to write_rows.
struct write_error {
    // snprintf cuts longer libpng texts to 255 characters and a terminator.
    char message[256];
};

void on_error(png_structp png, png_const_charp message)
{
    auto* error = static_cast<write_error*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

// Warnings are discarded.
void on_warning(png_structp, png_const_charp) {}

// The frame that calls setjmp holds only trivially destructible objects.
bool write_rows(png_structp png, png_infop info, std::FILE* file, const png_output* picture,
                const png_color* colours, int colour_count)
{
    // Nonzero only when on_error jumps back, after which libpng's state is left for the caller to
    // destroy.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // Previews are written on every build: fast compression over small files.
    png_set_compression_level(png, 1);
    // An empty palette gives no colours and so an RGB file.
    const bool paletted = colour_count > 0;
    png_set_IHDR(png, info, picture->width, picture->height, 8,
                 paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletted)
        png_set_PLTE(png, info, colours, colour_count);
    png_write_info(png, info);
    // One index a byte when paletted, three bytes otherwise, matching the size save_png checked.
    const size_t row_bytes = size_t(picture->width) * (paletted ? 1 : 3);
    for (uint32_t y = 0; y < picture->height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(picture->pixels.data()) +
                               size_t(y) * row_bytes);
    png_write_end(png, info);
    return true;
}

// Removes the partial file before throwing, so no broken PNG remains.
[[noreturn]] void fail(const std::string& path, const std::string& reason)
{
    std::remove(path.c_str());
    throw std::runtime_error("cannot write " + path + ": " + reason);
}

} // namespace

void save_png(const std::string& path, const png_output& picture)
{
    const bool paletted = !picture.palette.empty();
    if (picture.width == 0 || picture.height == 0 || picture.width > 1000000 ||
        picture.height > 1000000)
        throw std::invalid_argument("cannot write " + path + ": a picture needs 1 to 1000000 " +
                                    "pixels per side");
    if (paletted && (picture.palette.size() % 3 != 0 || picture.palette.size() > 3 * 256))
        throw std::invalid_argument("cannot write " + path +
                                    ": a palette holds 1 to 256 entries of 3 bytes");
    // Computed in 64 bits: 1000000 x 1000000 x 3 exceeds 32 bits.
    const uint64_t expected = uint64_t(picture.width) * picture.height * (paletted ? 1 : 3);
    if (picture.pixels.size() != expected)
        throw std::invalid_argument("cannot write " + path + ": expected " +
                                    std::to_string(expected) + " bytes of pixels, got " +
                                    std::to_string(picture.pixels.size()));
    std::vector<png_color> colours;
    for (size_t i = 0; i + 2 < picture.palette.size(); i += 3)
        colours.push_back(png_color{uint8_t(picture.palette[i]), uint8_t(picture.palette[i + 1]),
                                    uint8_t(picture.palette[i + 2])});

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    write_error error{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The short-circuit skips writing when either struct could not be created.
    bool written = png && info &&
                   write_rows(png, info, file, &picture, colours.data(), int(colours.size()));
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!written) {
        std::fclose(file);
        // Only a missing struct lacks a libpng message, and it is reported as out of memory.
        fail(path, png && info ? error.message : "out of memory");
    }
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // errno is kept before fclose, which may change it, so the reported text is the flush's own.
    const int saved_errno = errno;
    if (std::fclose(file) != 0 || !flushed)
        fail(path, std::strerror(flushed ? errno : saved_errno));
}
