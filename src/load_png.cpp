#include "load_png.h"

#include "errx.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// libpng's default limits, set explicitly so that a hostile header or chunk
// is refused before anything large is allocated.
constexpr png_uint_32 max_side = 1000000;
constexpr png_uint_32 max_chunk_cache = 1000;
constexpr png_alloc_size_t max_chunk_bytes = 8000000;
// A converted pixel costs several bytes more (tiles, map, script tables): a
// larger picture could not be converted in memory, so it is refused before
// anything is allocated, instead of ending killed for lack of memory.
constexpr uint64_t max_pixels = uint64_t(1) << 30;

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
};

// The frames that call setjmp hold only trivially destructible objects, so a
// longjmp out of libpng skips no destructor.
bool read_header(png_structp png, png_infop info, png_header* header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int compression, filter;
    png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
                 &header->color_type, &header->interlace, &compression, &filter);
    if (header->color_type != PNG_COLOR_TYPE_PALETTE)
        return true;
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
    if (header->interlace != PNG_INTERLACE_NONE) {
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

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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

void report_too_large(const char* path, png_uint_32 width, png_uint_32 height)
{
    std::fprintf(stderr, "%s: picture too large to load (%lu x %lu pixels)\n", path,
                 static_cast<unsigned long>(width), static_cast<unsigned long>(height));
}

} // namespace

void unpack_row(const uint8_t* packed, uint8_t* out, uint32_t width, int depth)
{
    if (depth == 8) {
        std::memcpy(out, packed, width);
        return;
    }
    const unsigned mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < width; ++x) {
        size_t bit = size_t(x) * depth;
        out[x] = (packed[bit / 8] >> (8 - depth - bit % 8)) & mask;
    }
}

std::unique_ptr<image> load_png(const char* path)
{
    auto img = std::make_unique<image>();
    img->filename = path;

    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "rb"));
    if (!file)
        errx(1, "%s: %s", path, std::strerror(errno));

    unsigned char signature[8];
    size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (got < sizeof signature && std::ferror(file.get()))
        errx(1, "%s: %s", path, std::strerror(errno)); // a directory, a read error
    if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
        return nullptr;

    png_reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!reader.png) {
        std::fputs("png_create_read_struct failed\n", stderr);
        return nullptr;
    }
    reader.info = png_create_info_struct(reader.png);
    if (reader.info)
        reader.end_info = png_create_info_struct(reader.png);
    if (!reader.info || !reader.end_info) {
        std::fputs("png_create_info_struct failed\n", stderr);
        return nullptr;
    }
    png_set_user_limits(reader.png, max_side, max_side);
    png_set_chunk_cache_max(reader.png, max_chunk_cache);
    png_set_chunk_malloc_max(reader.png, max_chunk_bytes);

    png_init_io(reader.png, file.get());
    png_set_sig_bytes(reader.png, sizeof signature);

    png_header header{};
    if (!read_header(reader.png, reader.info, &header))
        return nullptr;
    if (header.color_type != PNG_COLOR_TYPE_PALETTE) {
        std::fputs("png file isn't paletted\n", stderr);
        return nullptr;
    }

    img->width = header.width;
    img->height = header.height;
    img->bit_depth = header.bit_depth;
    img->num_palette = header.palette ? header.num_palette : 0;
    img->palette.assign(reinterpret_cast<const uint8_t*>(header.palette),
                        reinterpret_cast<const uint8_t*>(header.palette) + 3 * img->num_palette);

    std::unique_ptr<uint8_t[]> packed_row;
    // The block is not zeroed: a header that claims a huge picture over a short
    // stream must not make us touch memory that no row will fill.
    // Both sides are below 2^32, so the product is exact in 64 bits.
    const uint64_t pixel_count = uint64_t(header.width) * header.height;
    size_t packed_bytes = (size_t(header.width) * header.bit_depth + 7) / 8;
    if (pixel_count <= max_pixels) {
        img->pixels.reset(new (std::nothrow) uint8_t[pixel_count ? pixel_count : 1]);
        packed_row.reset(new (std::nothrow) uint8_t[packed_bytes + 1]);
    }
    if (!img->pixels || !packed_row) {
        report_too_large(path, header.width, header.height);
        return nullptr;
    }

    if (!read_rows(reader.png, reader.end_info, &header, img->pixels.get(), packed_row.get()))
        return nullptr;
    return img;
}
