/*
 * Shared helpers for the fuzz targets: a scratch folder made on first use and removed at process
 * exit, file writing into it, CRC repair of PNG chunks, a PNG encoder that cuts its palette short,
 * an engine state whose allocator keeps a byte budget, and a reader that turns input bytes into
 * values. The budget record is the allocator's user data, so a state from new_budget_state must be
 * closed with close_budget_state, which frees the record only after the engine has released every
 * block.
 */
#include "fuzz_support.h"

#include "png_chunks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <zlib.h>

namespace {

struct scratch_folder {
    std::string path;
    scratch_folder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tilvert-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of pattern is
        // passed.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(path, ignored);
    }
};

struct budget {
    // Bytes the engine holds now; it rises and falls with each allocation, reallocation and free.
    size_t used;
    size_t limit;
};

// The engine's allocator contract (Lua 5.1: osize is 0 for a new block).
void* budget_alloc(void* ud, void* ptr, size_t osize, size_t nsize)
{
    auto* b = static_cast<budget*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        b->used -= osize;
        return nullptr;
    }
    // Only growth is checked, and as a subtraction so that used plus the growth cannot overflow:
    // with limit 64 MiB and 63 MiB used, a new 2 MiB block is refused, while shrinking always
    // passes. Null leaves the old block untouched.
    if (nsize > osize && nsize - osize > b->limit - b->used)
        return nullptr;
    void* block = std::realloc(ptr, nsize);
    if (block)
        b->used = b->used - osize + nsize;
    return block;
}

} // namespace

const std::string& scratch_dir()
{
    // A function-local static: made on the first call, destroyed when the process exits.
    static scratch_folder folder;
    return folder.path;
}

std::string write_scratch_file(const char* name, const uint8_t* data, size_t size)
{
    std::string path = scratch_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort(); // a harness fault, not a finding: stop loudly
    }
    return path;
}

void repair_chunk_crcs(std::vector<uint8_t>& png)
{
    auto read_u32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
               png[at + 3];
    };
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence
    // the 12 bytes of overhead.
    size_t at = 8; // after the signature
    while (at + 12 <= png.size()) {
        const size_t length = read_u32(at);
        // A chunk whose data and CRC would run past the end stops the walk, leaving a truncated
        // tail as it is.
        if (length > png.size() - at - 12)
            break;
        // The CRC covers the type and the data, not the length.
        const uint32_t crc = uint32_t(crc32(0, png.data() + at + 4, uInt(length + 4)));
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

std::vector<uint8_t> encode_with_short_palette(png_picture picture, int palette_entries)
{
    // A bit depth of 4 gives 16 entries (48 bytes), which the PLTE cut then shortens, for example
    // to 5 entries (15 bytes).
    picture.palette = test_palette(1 << picture.bit_depth);
    std::vector<uint8_t> bytes = encode_png(picture);
    std::vector<png_chunk> chunks = split_chunks(std::string(bytes.begin(), bytes.end()));
    find_chunk(chunks, "PLTE").data.resize(size_t(palette_entries) * 3);
    std::string png = join_chunks(chunks);
    return std::vector<uint8_t>(png.begin(), png.end());
}

lua_State* new_budget_state(size_t limit)
{
    auto* b = new budget{0, limit};
    lua_State* L = lua_newstate(budget_alloc, b);
    if (!L)
        delete b;
    return L;
}

void close_budget_state(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    lua_close(L);
    // Deleted last, because closing frees blocks through budget_alloc, which still updates the
    // record.
    delete static_cast<budget*>(ud);
}

uint8_t byte_reader::byte()
{
    // Past the end every read gives 0 without advancing.
    if (size == 0)
        return 0;
    --size;
    return *data++;
}

uint64_t byte_reader::bits(int count)
{
    uint64_t value = 0;
    // Little-endian: bytes 0x34 then 0x12 give bits(16) == 0x1234.
    for (int i = 0; i < count; i += 8)
        value |= uint64_t(byte()) << i;
    return value;
}

std::string byte_reader::text(size_t max_length)
{
    // The length byte picks 0 to max_length and is clipped to what remains: with max_length 16, a
    // byte of 40 gives 40 % 17 = 6.
    size_t length = byte() % (max_length + 1);
    if (length > size)
        length = size;
    std::string s(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return s;
}
