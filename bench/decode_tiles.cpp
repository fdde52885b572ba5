// The floor for the converter benchmarks: decodes a paletted PNG row by row
// with libpng and computes the four CRC-32 values (plain, mirrored left-right,
// top-bottom, both) of every 8x8 tile, the least work any converter of this
// design does. Prints a digest of the checksums so that none is skipped.
//
// Usage: decode_tiles PICTURE.png

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t side = 8;

uint32_t crc(const uint8_t* data, size_t length)
{
    return uint32_t(crc32_z(crc32(0, Z_NULL, 0), data, length));
}

// The four checksums of the tile at column `tx` of the 8 unpacked rows in `band`.
uint32_t tile_checksums(const uint8_t* band, size_t width, size_t tx)
{
    uint8_t plain[side * side], h[side * side], v[side * side], hv[side * side];
    for (size_t r = 0; r < side; ++r) {
        const uint8_t* row = band + r * width + tx * side;
        for (size_t c = 0; c < side; ++c) {
            plain[r * side + c] = row[c];
            h[r * side + side - 1 - c] = row[c];
            v[(side - 1 - r) * side + c] = row[c];
            hv[(side - 1 - r) * side + side - 1 - c] = row[c];
        }
    }
    return crc(plain, sizeof plain) ^ crc(h, sizeof h) ^ crc(v, sizeof v) ^ crc(hv, sizeof hv);
}

struct png_header {
    png_uint_32 width, height;
    int depth;
};

// The frames that call setjmp hold only trivially destructible objects, so a
// longjmp out of libpng skips no destructor.
bool read_header(png_structp png, png_infop info, png_header* header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int color_type, interlace, compression, filter;
    png_get_IHDR(png, info, &header->width, &header->height, &header->depth, &color_type,
                 &interlace, &compression, &filter);
    if (color_type != PNG_COLOR_TYPE_PALETTE || interlace != PNG_INTERLACE_NONE)
        png_error(png, "expected a paletted, non-interlaced picture");
    return true;
}

// `band` holds 8 unpacked rows; each full band yields its tiles' checksums.
bool read_rows(png_structp png, const png_header* header, uint8_t* packed, uint8_t* band,
               uint32_t* digest)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const png_uint_32 width = header->width;
    const int depth = header->depth;
    const unsigned mask = (1u << depth) - 1;
    for (png_uint_32 y = 0; y < header->height; ++y) {
        png_read_row(png, packed, nullptr);
        uint8_t* out = band + (y % side) * width;
        for (png_uint_32 x = 0; x < width; ++x) {
            size_t bit = size_t(x) * depth;
            out[x] = uint8_t((packed[bit / 8] >> (8 - depth - bit % 8)) & mask);
        }
        if (y % side == side - 1)
            for (size_t tx = 0; tx < width / side; ++tx)
                *digest ^= tile_checksums(band, width, tx);
    }
    png_read_end(png, nullptr);
    return true;
}

bool decode(png_structp png, png_infop info, uint32_t* digest)
{
    png_header header{};
    if (!read_header(png, info, &header))
        return false;
    std::vector<uint8_t> packed(png_get_rowbytes(png, info));
    std::vector<uint8_t> band(side * header.width);
    return read_rows(png, &header, packed.data(), band.data(), digest);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_tiles PICTURE.png\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        std::fprintf(stderr, "decode_tiles: out of memory\n");
        return 1;
    }
    png_init_io(png, file);
    uint32_t digest = 0;
    bool ok = decode(png, info, &digest);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok)
        return 1;
    std::printf("%08x\n", unsigned(digest));
    return 0;
}
