/*
 * Opens a path, checks its eight-byte PNG signature and hands the open file, positioned just past
 * it, to a reader; describe turns a failure into text. The direct reader is tried first only when
 * any colour type is allowed and libpng is not forced. If it returns false, libpng reads the file
 * from the same stream.
 */
#include "png/load.h"

#include "png/direct_reader.h"
#include "png/libpng_reader.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Lets the unique_ptr close the file on every return path.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

load_result failed(load_failure failure, std::string message = {})
{
    load_result result;
    result.failure = failure;
    result.message = std::move(message);
    return result;
}

} // namespace

load_result load_png(const char* path, bool any_colour_type, bool libpng_only)
{
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "rb"));
    if (!file)
        return failed(load_failure::cannot_open, std::strerror(errno));

    unsigned char signature[8];
    size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (got < sizeof signature && std::ferror(file.get())) // a directory, a read error
        return failed(load_failure::cannot_open, std::strerror(errno));
    // A clean end before eight bytes, or any other signature, is not_png rather than cannot_open.
    if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
        return failed(load_failure::not_png);

    load_result result;
    result.pic = std::make_unique<picture>();
    result.pic->filename = path;
    if (!any_colour_type || libpng_only || !read_png_direct(file.get(), result))
        read_png_libpng(file.get(), any_colour_type, result);
    return result;
}

std::string describe(const load_result& result)
{
    switch (result.failure) {
    case load_failure::none: return {};
    // An empty errno text falls back to "cannot read".
    case load_failure::cannot_open: return result.message.empty() ? "cannot read" : result.message;
    case load_failure::not_png: return "not a PNG file";
    case load_failure::read_struct: return "png_create_read_struct failed";
    case load_failure::info_struct: return "png_create_info_struct failed";
    case load_failure::not_paletted: return "png file isn't paletted";
    case load_failure::libpng: return "libpng error: " + result.message;
    case load_failure::too_large:
        return "picture too large to load (" + result.message + " pixels)";
    }
    // A value outside the enumerators gives empty text.
    return {};
}
