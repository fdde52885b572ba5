#include "png/libpng_reader.h"

#include "png/limits.h"
#include "png/rows.h"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <new>
#include <string>

namespace {

// libpng's default chunk limits, set explicitly so that a hostile chunk is
// refused before anything large is allocated.
constexpr png_uint_32 max_chunk_cache = 1000;
constexpr png_alloc_size_t max_chunk_bytes = 8000000;

// What the header and palette give; plain data, so that it can live in the
// setjmp frames below.
struct png_header {
    png_uint_32 width;
    png_uint_32 height;
    int bit_depth;
    int color_type;
    int interlace;
    int passes;
    png_colorp palette;
    int num_palette;
    bool rgba; // expanded to 8-bit red, green, blue, alpha
};

// libpng's errors and warnings are collected for the caller instead of printed.
void on_error(png_structp png, png_const_charp message)
{
    auto* result = static_cast<load_result*>(png_get_error_ptr(png));
    result->failure = load_failure::libpng;
    result->message = message ? message : "undefined";
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message)
{
    auto* result = static_cast<load_result*>(png_get_error_ptr(png));
    result->warnings.emplace_back(message ? message : "undefined");
}

// The frames that call setjmp hold only trivially destructible objects, so a
// longjmp out of libpng skips no destructor.
bool read_header(png_structp png, png_infop info, png_header* header, bool any_colour_type)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int compression, filter;
    png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
                 &header->color_type, &header->interlace, &compression, &filter);
    if (header->color_type != PNG_COLOR_TYPE_PALETTE) {
        if (!any_colour_type)
            return true;
        // Every other colour type becomes 8-bit RGBA: grey spread to three
        // channels, tRNS turned into alpha, 16-bit channels rounded.
        header->rgba = true;
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        header->passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        return true;
    }
    header->palette = nullptr;
    header->num_palette = 0;
    png_get_PLTE(png, info, &header->palette, &header->num_palette);
    if (header->interlace != PNG_INTERLACE_NONE) {
        // libpng de-interlaces into rows of one byte per pixel; the indices keep
        // their values, only their packing changes.
        png_set_packing(png);
        header->passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
    }
    return true;
}

bool read_rows(png_structp png, png_infop end_info, const png_header* header, uint8_t* pixels,
               uint8_t* packed_row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (header->rgba) {
        // Alpha is settled while the row is still in cache, or once all the
        // passes of an interlaced picture are in.
        auto* result = static_cast<load_result*>(png_get_error_ptr(png));
        for (int pass = 0; pass < header->passes; ++pass)
            for (png_uint_32 y = 0; y < header->height; ++y) {
                uint8_t* row = pixels + size_t(y) * header->width * 4;
                png_read_row(png, row, nullptr);
                if (pass + 1 == header->passes)
                    settle_alpha(row, header->width, y, *result);
            }
    } else if (header->interlace != PNG_INTERLACE_NONE) {
        // Each pass fills in more pixels of rows that already hold the earlier passes.
        for (int pass = 0; pass < header->passes; ++pass)
            for (png_uint_32 y = 0; y < header->height; ++y)
                png_read_row(png, pixels + size_t(y) * header->width, nullptr);
    } else {
        for (png_uint_32 y = 0; y < header->height; ++y) {
            png_read_row(png, packed_row, nullptr);
            unpack_row(packed_row, pixels + size_t(y) * header->width, header->width,
                       header->bit_depth);
        }
    }
    png_read_end(png, end_info);
    return true;
}

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
    ~png_reader()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
    }
};

void fail(load_result& result, load_failure failure, std::string message = {})
{
    result.pic.reset();
    result.failure = failure;
    result.message = std::move(message);
}

} // namespace

void read_png_libpng(std::FILE* file, bool any_colour_type, load_result& result)
{
    picture& pic = *result.pic;
    png_reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result, on_error, on_warning);
    if (!reader.png)
        return fail(result, load_failure::read_struct);
    reader.info = png_create_info_struct(reader.png);
    if (reader.info)
        reader.end_info = png_create_info_struct(reader.png);
    if (!reader.info || !reader.end_info)
        return fail(result, load_failure::info_struct);
    png_set_user_limits(reader.png, max_png_side, max_png_side);
    png_set_chunk_cache_max(reader.png, max_chunk_cache);
    png_set_chunk_malloc_max(reader.png, max_chunk_bytes);
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER,
                                reinterpret_cast<png_const_bytep>(skipped_png_chunks),
                                skipped_png_chunk_count);

    png_init_io(reader.png, file);
    png_set_sig_bytes(reader.png, 8); // load_png has read the signature

    png_header header{};
    if (!read_header(reader.png, reader.info, &header, any_colour_type))
        return fail(result, load_failure::libpng, result.message);
    if (header.color_type != PNG_COLOR_TYPE_PALETTE && !header.rgba)
        return fail(result, load_failure::not_paletted);

    pic.width = header.width;
    pic.height = header.height;
    pic.bit_depth = header.bit_depth;
    pic.num_palette = header.palette ? header.num_palette : 0;
    pic.palette.assign(reinterpret_cast<const uint8_t*>(header.palette),
                       reinterpret_cast<const uint8_t*>(header.palette) + 3 * pic.num_palette);

    std::unique_ptr<uint8_t[]> packed_row;
    // The block is not zeroed: a header that claims a huge picture over a short
    // stream must not make us touch memory that no row will fill.
    // Both sides are below 2^32, so the product is exact in 64 bits.
    const uint64_t pixel_count = uint64_t(header.width) * header.height;
    size_t packed_bytes = (size_t(header.width) * header.bit_depth + 7) / 8;
    uint8_t* target = nullptr;
    if (pixel_count <= max_pixels) {
        if (header.rgba) {
            pic.bit_depth = 8;
            pic.rgba = allocate_block(pixel_count * 4);
            target = pic.rgba.get();
        } else {
            pic.pixels = allocate_block(pixel_count);
            target = pic.pixels.get();
        }
        packed_row.reset(new (std::nothrow) uint8_t[packed_bytes + 1]);
    }
    if (!target || !packed_row)
        return fail(result, load_failure::too_large,
                    std::to_string(header.width) + " x " + std::to_string(header.height));

    if (!read_rows(reader.png, reader.end_info, &header, target, packed_row.get())) {
        result.partial_alpha = 0; // counted only for a picture that loads
        result.first_partial_x = result.first_partial_y = 0;
        fail(result, load_failure::libpng, result.message);
    }
}
