#include "png/direct_reader.h"

#include "png/limits.h"
#include "png/pixel_block.h"
#include "png/rows.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The chunks that libpng skips unread; a file with any other chunk besides
// IHDR, IDAT and IEND goes to libpng.
bool is_skipped_chunk(std::string_view type)
{
    for (int i = 0; i < skipped_png_chunk_count; ++i)
        if (type == std::string_view(skipped_png_chunks + i * 5, 4))
            return true;
    return false;
}

uint32_t big_endian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The chunk's stored CRC against the one of its type and data.
bool crc_matches(const uint8_t* chunk, uint32_t length)
{
    return libdeflate_crc32(0, chunk + 4, size_t(length) + 4) == big_endian(chunk + 8 + length);
}

struct decompressor_free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// PNG row filters. `in` holds the filtered row and may lie after `out` in the
// same block (rows are unfiltered in place, moving down): every byte of `in`
// is read before the byte of `out` that covers it is written. `up` is the
// row above, unfiltered, or zeros.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int pa = std::abs(int(b) - c), pb = std::abs(int(a) - c),
              pc = std::abs(int(a) + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void unfilter_plain(int filter, const uint8_t* in, uint8_t* out, const uint8_t* up, size_t n,
                    size_t bpp)
{
    switch (filter) {
    case 0: std::memmove(out, in, n); break;
    case 1:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + (i >= bpp ? out[i - bpp] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + up[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + ((i >= bpp ? out[i - bpp] : 0) + up[i]) / 2);
        break;
    default:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(
                in[i] + (i >= bpp ? paeth(out[i - bpp], up[i], up[i - bpp]) : paeth(0, up[i], 0)));
        break;
    }
}

#ifdef __SSE2__
__m128i load_pixel(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
}

void store_pixel(uint8_t* p, __m128i v)
{
    const uint32_t word = uint32_t(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, 4);
}

__m128i absolute(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Four bytes per pixel: sixteen bytes at a time where the filter allows it,
// else a pixel at a time in 16-bit lanes.
void unfilter_rgba(int filter, const uint8_t* in, uint8_t* out, const uint8_t* up, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    switch (filter) {
    case 0: std::memmove(out, in, n); return;
    case 1: {
        __m128i left = zero; // the last pixel done, in every lane
        for (; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi8(x, left);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
            left = _mm_shuffle_epi32(x, 0xff);
        }
        for (; i < n; i += 4) {
            left = _mm_add_epi8(load_pixel(in + i), left);
            store_pixel(out + i, left);
        }
        return;
    }
    case 2:
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
        }
        for (; i < n; i += 4)
            store_pixel(out + i, _mm_add_epi8(load_pixel(in + i), load_pixel(up + i)));
        return;
    case 3: {
        __m128i a = zero; // 16-bit lanes
        for (; i < n; i += 4) {
            const __m128i b = _mm_unpacklo_epi8(load_pixel(up + i), zero);
            const __m128i average = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
            const __m128i x = _mm_add_epi8(load_pixel(in + i), _mm_packus_epi16(average, zero));
            store_pixel(out + i, x);
            a = _mm_unpacklo_epi8(x, zero);
        }
        return;
    }
    default: {
        __m128i a = zero, c = zero; // 16-bit lanes
        for (; i < n; i += 4) {
            const __m128i b = _mm_unpacklo_epi8(load_pixel(up + i), zero);
            const __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
            const __m128i pc = absolute(_mm_add_epi16(pa, pb));
            const __m128i abs_a = absolute(pa), abs_b = absolute(pb);
            const __m128i smallest = _mm_min_epi16(_mm_min_epi16(abs_a, abs_b), pc);
            // a where pa is smallest, else b where pb is, else c.
            const __m128i b_or_c =
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(abs_b, smallest), b),
                             _mm_andnot_si128(_mm_cmpeq_epi16(abs_b, smallest), c));
            const __m128i is_a = _mm_cmpeq_epi16(abs_a, smallest);
            const __m128i predictor =
                _mm_or_si128(_mm_and_si128(is_a, a), _mm_andnot_si128(is_a, b_or_c));
            const __m128i x = _mm_add_epi8(load_pixel(in + i), _mm_packus_epi16(predictor, zero));
            store_pixel(out + i, x);
            a = _mm_unpacklo_epi8(x, zero);
            c = b;
        }
        return;
    }
    }
}
#else
void unfilter_rgba(int filter, const uint8_t* in, uint8_t* out, const uint8_t* up, size_t n)
{
    unfilter_plain(filter, in, out, up, n, 4);
}
#endif

// The IHDR chunk that must follow the signature, as far as this reader
// takes it.
struct plain_header {
    uint32_t width = 0, height = 0;
    size_t channels = 0; // 3 for RGB, 4 for RGBA
};

bool read_header(std::FILE* file, plain_header& header)
{
    uint8_t chunk[25];
    if (std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk)
        return false;
    if (big_endian(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0 ||
        !crc_matches(chunk, 13))
        return false;
    header.width = big_endian(chunk + 8);
    header.height = big_endian(chunk + 12);
    const uint8_t depth = chunk[16], colour_type = chunk[17];
    header.channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 0;
    return header.width > 0 && header.height > 0 && header.width <= max_png_side &&
           header.height <= max_png_side && uint64_t(header.width) * header.height <= max_pixels &&
           depth == 8 && header.channels != 0 && chunk[18] == 0 && chunk[19] == 0 && chunk[20] == 0;
}

bool is_letter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Walks the chunks after IHDR, checking each CRC, and gathers the IDAT data
// at the front of `data`. Its size, or 0 when the file is not plain.
size_t gather_image_data(uint8_t* data, size_t size)
{
    size_t at = 0, gathered = 0;
    bool in_idat = false, idat_done = false;
    for (;;) {
        if (size - at < 12)
            return 0;
        const uint8_t* chunk = data + at;
        const uint32_t length = big_endian(chunk);
        if (length > 0x7fffffffu || size - at - 12 < length ||
            !std::all_of(chunk + 4, chunk + 8, is_letter) || !crc_matches(chunk, length))
            return 0;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT") {
            if (idat_done || length == 0)
                return 0;
            in_idat = true;
            std::memmove(data + gathered, chunk + 8, length);
            gathered += length;
        } else {
            idat_done = in_idat;
            if (type == "IEND")
                return length == 0 && idat_done ? gathered : 0;
            if (!is_skipped_chunk(type))
                return 0;
        }
        at += 12 + size_t(length);
    }
}

} // namespace

bool read_png_direct(std::FILE* file, load_result& result)
{
    const long start = std::ftell(file);
    struct stat status;
    if (start < 0 || fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    auto decline = [&] {
        std::fseek(file, start, SEEK_SET);
        return false;
    };
    plain_header header;
    if (uint64_t(status.st_size) < uint64_t(start) + 25 || !read_header(file, header))
        return decline();
    const size_t row_bytes = size_t(header.width) * header.channels;
    const size_t filtered_bytes = (row_bytes + 1) * header.height;
    // A file far larger than its pixels is mostly chunks that libpng skips
    // as it streams; reading it whole here would hold all of it.
    const uint64_t rest = uint64_t(status.st_size) - uint64_t(start) - 25;
    if (rest > 2 * uint64_t(filtered_bytes) + (64u << 20))
        return decline();
    pixel_block data = allocate_block(size_t(rest));
    if (!data || std::fread(data.get(), 1, size_t(rest), file) != rest)
        return decline();
    const size_t compressed = gather_image_data(data.get(), size_t(rest));
    // libpng refuses distances past the window that the stream declares,
    // libdeflate does not look: only a window that covers every distance
    // (32 KiB, or at least the whole data, as libpng writes small pictures)
    // leaves nothing to refuse.
    // Deflate expands 1032 to 1 at most: a short stream that claims a big
    // picture fails without the block being asked for.
    const unsigned window_bits = data[0] >> 4;
    if (compressed < 2 || (data[0] & 15) != 8 || window_bits > 7 ||
        (window_bits < 7 && filtered_bytes > size_t(256) << window_bits) ||
        filtered_bytes / 1032 > compressed)
        return decline();

    // RGBA rows are unfiltered in place, moving down over their filter
    // bytes; RGB rows in place, then spread to four bytes.
    pixel_block filtered = allocate_block(filtered_bytes);
    pixel_block rgba = header.channels == 4
                           ? std::move(filtered)
                           : allocate_block(size_t(header.width) * header.height * 4);
    uint8_t* target = header.channels == 4 ? rgba.get() : filtered.get();
    std::unique_ptr<libdeflate_decompressor, decompressor_free> decompressor(
        libdeflate_alloc_decompressor());
    size_t used = 0, produced = 0;
    if (!target || !rgba || !decompressor ||
        libdeflate_zlib_decompress_ex(decompressor.get(), data.get(), compressed, target,
                                      filtered_bytes, &used, &produced) != LIBDEFLATE_SUCCESS ||
        used != compressed || produced != filtered_bytes)
        return decline();
    data.reset();

    load_result loaded;
    const std::vector<uint8_t> zeros(row_bytes, 0);
    const uint8_t* up = zeros.data();
    for (uint32_t y = 0; y < header.height; ++y) {
        uint8_t* in = target + size_t(y) * (row_bytes + 1);
        const int filter = in[0];
        if (filter > 4)
            return decline();
        if (header.channels == 4) {
            uint8_t* out = rgba.get() + size_t(y) * row_bytes;
            unfilter_rgba(filter, in + 1, out, up, row_bytes);
            // The row above predicted this one with its alpha as stored.
            if (y > 0)
                settle_alpha(out - row_bytes, header.width, y - 1, loaded);
            if (y + 1 == header.height)
                settle_alpha(out, header.width, y, loaded);
            up = out;
            continue;
        }
        uint8_t* row = in + 1;
        unfilter_plain(filter, row, row, up, row_bytes, 3);
        uint8_t* out = rgba.get() + size_t(y) * header.width * 4;
        for (uint32_t x = 0; x < header.width; ++x) {
            std::memcpy(out + size_t(x) * 4, row + size_t(x) * 3, 3);
            out[size_t(x) * 4 + 3] = 255;
        }
        up = row;
    }

    picture& pic = *result.pic;
    pic.width = header.width;
    pic.height = header.height;
    pic.bit_depth = 8;
    pic.num_palette = 0;
    pic.palette.clear();
    pic.rgba = std::move(rgba);
    result.partial_alpha = loaded.partial_alpha;
    result.first_partial_x = loaded.first_partial_x;
    result.first_partial_y = loaded.first_partial_y;
    return true;
}
