// Hostile input end to end: damaged and malicious picture files, and converter
// scripts that misuse the script interface. Each row gives what the program
// must write and its exit status; none may crash, hang, take much memory or
// claim success after a failure.

#include "png_chunks.h"
#include "png_writer.h"
#include "run.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Prints the size, every pixel's index as a hex digit row by row, and the
// first four palette entries: what a damaged file turned into, if it loads.
const char probe_script[] = R"lua(
function convert(filename, name)
    local w, h = get_width(), get_height()
    make_tiles(1, false)
    local rows = {}
    for y = 0, h - 1 do
        local row = {}
        for x = 0, w - 1 do
            row[#row + 1] = string.format("%x", get_tile(y * w + x + 1)[1])
        end
        rows[#rows + 1] = table.concat(row)
    end
    io.write(w, "x", h, " ", table.concat(rows, " "), " palette ", table.concat(get_palette(4), ","), "\n")
end
)lua";

std::string bytes_of(const png_picture& picture)
{
    std::vector<uint8_t> bytes = encode_png(picture);
    return std::string(bytes.begin(), bytes.end());
}

// 4 x 3 at 4 bits with a 4-entry palette: every chunk small enough to reason about.
std::string fixture()
{
    return bytes_of(picture_from_rows({"0123", "3210", "1133"}, 4, 4));
}

const char fixture_output[] = "4x3 0123 3210 1133 palette 0,255,3,37,244,8,74,233,13,111,222,18\n";

// Where each chunk starts, then where the file ends.
std::vector<size_t> chunk_offsets(const std::string& png)
{
    std::vector<size_t> offsets{8};
    for (const png_chunk& c : split_chunks(png))
        offsets.push_back(offsets.back() + 12 + c.data.size());
    return offsets;
}

// One byte of a chunk's data flipped in place: damage that its CRC catches.
std::string damaged(std::string png, const std::string& type, size_t at)
{
    png.at(png.find(type) + 4 + at) ^= '\xff';
    return png;
}

// One chunk changed and its CRC recomputed: a well-formed file with a bad value.
using chunk_edit = std::function<void(png_chunk&)>;
std::string edited(const std::string& png, const std::string& type, const chunk_edit& edit)
{
    std::vector<png_chunk> chunks = split_chunks(png);
    edit(find_chunk(chunks, type));
    return join_chunks(chunks);
}

chunk_edit flip_byte(size_t at)
{
    return [at](png_chunk& c) { c.data.at(at) ^= '\xff'; };
}

chunk_edit set_byte(size_t at, uint8_t value)
{
    return [at, value](png_chunk& c) { c.data.at(at) = char(value); };
}

// IHDR: width at 0, height at 4.
chunk_edit set_size(uint32_t width, uint32_t height)
{
    return [width, height](png_chunk& c) { c.data.replace(0, 8, be32(width) + be32(height)); };
}

chunk_edit palette_entries(size_t count)
{
    return [count](png_chunk& c) {
        c.data.resize(count * 3);
        for (size_t i = 0; i < c.data.size(); ++i)
            c.data[i] = char(i);
    };
}

// An IDAT whose zlib stream holds `rows` rows of zero-filtered zero pixels,
// `row_bytes` bytes each: as long as the header says, or not.
chunk_edit zero_rows(size_t rows, size_t row_bytes)
{
    return [rows, row_bytes](png_chunk& c) {
        std::vector<uint8_t> raw(rows * (row_bytes + 1), 0);
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> packed(size);
        if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
            throw std::runtime_error("compress2 failed");
        c.data.assign(packed.begin(), packed.begin() + size);
    };
}

// A picture and a converter script, and what running them must give.
struct bad_input {
    std::string name;
    std::string picture;
    std::string script;
    std::string out;
    std::string err;
    int status;
};

// The pixels a PNG's header claims; 0 when it has no header.
uint64_t claimed_pixels(const std::string& png)
{
    if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0)
        return 0;
    auto word = [&](size_t at) {
        return uint64_t(uint8_t(png[at])) << 24 | uint64_t(uint8_t(png[at + 1])) << 16 |
               uint64_t(uint8_t(png[at + 2])) << 8 | uint64_t(uint8_t(png[at + 3]));
    };
    return word(16) * word(20);
}

void expect_outcome(const bad_input& c)
{
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.file("picture.png"), c.picture);
    write_file(dir.file("probe.lua"), c.script);
    run_result r = run_tilvert({"probe.lua", "picture.png"}, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (memory_is_measured()) {
        EXPECT_LT(r.peak_rss_kib, memory_bound_kib(claimed_pixels(c.picture)));
    }
}

// Damaged and malicious pictures, each run through probe_script.
std::vector<bad_input> picture_cases()
{
    const std::string good = fixture();
    const std::string read_error = "libpng error: Read Error\n";
    const std::string invalid_ihdr = "libpng error: Invalid IHDR data\n";
    const std::string data_check = "libpng error: IDAT: incorrect data check\n";
    const std::string not_enough = "libpng error: Not enough image data\n";
    const std::string not_paletted = "png file isn't paletted\n";
    std::vector<bad_input> cases;
    auto add = [&](const std::string& name, const std::string& picture, const std::string& out,
                   const std::string& err, int status) {
        cases.push_back({name, picture, probe_script, out, err, status});
    };

    // Not a PNG at all: no message.
    add("empty file", "", "", "", 1);
    add("seven bytes of the signature", good.substr(0, 7), "", "", 1);
    add("text", "just some text, not a picture at all\n", "", "", 1);

    // Cut short at every chunk boundary: after the signature, IHDR, PLTE,
    // IDAT; the whole file loads.
    const std::vector<size_t> offsets = chunk_offsets(good);
    for (size_t cut : offsets) {
        bool whole = cut == good.size();
        add("cut at byte " + std::to_string(cut), good.substr(0, cut), whole ? fixture_output : "",
            whole ? "" : read_error, whole ? 0 : 1);
    }
    // ... and inside the image data, near its start and near its end.
    add("cut early in IDAT", good.substr(0, offsets.at(2) + 14), "", read_error, 1);
    add("cut late in IDAT", good.substr(0, offsets.at(3) - 6), "", read_error, 1);

    // Flipped bytes: a stale CRC is caught; with the CRC recomputed the value
    // itself is judged.
    add("IHDR width flipped", damaged(good, "IHDR", 3), "", "libpng error: IHDR: CRC error\n", 1);
    add("IHDR colour type flipped, CRC fixed", edited(good, "IHDR", flip_byte(9)), "",
        "libpng warning: Invalid color type in IHDR\n" + invalid_ihdr, 1);
    add("PLTE flipped", damaged(good, "PLTE", 0), "", "libpng error: PLTE: CRC error\n", 1);
    add("PLTE flipped, CRC fixed", edited(good, "PLTE", flip_byte(0)),
        "4x3 0123 3210 1133 palette 255,255,3,37,244,8,74,233,13,111,222,18\n", "", 0);
    // zlib's own checksum fails before libpng reaches the chunk's CRC.
    add("IDAT flipped", damaged(good, "IDAT", 4), "", data_check, 1);
    add("IDAT zlib header flipped, CRC fixed", edited(good, "IDAT", flip_byte(0)), "",
        "libpng error: IDAT: invalid window size (libpng)\n", 1);
    add("IDAT data flipped, CRC fixed", edited(good, "IDAT", flip_byte(4)), "", data_check, 1);
    add("IDAT checksum flipped, CRC fixed",
        edited(good, "IDAT", [](png_chunk& c) { c.data.back() ^= '\xff'; }), "", data_check, 1);
    // The data intact and only the chunk's CRC wrong.
    std::string idat_crc = good;
    idat_crc.at(offsets.at(3) - 1) ^= '\x55';
    add("IDAT CRC flipped", idat_crc, "", "libpng error: IDAT: CRC error\n", 1);

    // Pictures that are not paletted, and a paletted one without its palette.
    png_picture grey = picture_from_rows({"0123"}, 8, 0);
    grey.color_type = PNG_COLOR_TYPE_GRAY;
    add("greyscale", bytes_of(grey), "", not_paletted, 1);
    png_picture rgb;
    rgb.width = rgb.height = 1;
    rgb.color_type = PNG_COLOR_TYPE_RGB;
    rgb.indices = {1, 2, 3};
    add("truecolour", bytes_of(rgb), "", not_paletted, 1);
    std::vector<png_chunk> no_plte = split_chunks(good);
    no_plte.erase(no_plte.begin() + 1);
    add("paletted without PLTE", join_chunks(no_plte), "",
        "libpng error: IDAT: Missing PLTE before IDAT\n", 1);

    // Palettes the standard forbids, and indices beyond the palette.
    add("PLTE of 0 entries", edited(good, "PLTE", palette_entries(0)), "",
        "libpng error: Invalid palette\n", 1);
    add("PLTE of 257 entries", edited(good, "PLTE", palette_entries(257)), "",
        "libpng error: PLTE: invalid\n", 1);
    add("indices beyond a 2-entry palette", edited(good, "PLTE", palette_entries(2)),
        "4x3 0123 3210 1133 palette 0,1,2,3,4,5,0,0,0,0,0,0\n", "", 0);

    // Header values.
    add("bit depth 3", edited(good, "IHDR", set_byte(8, 3)), "",
        "libpng warning: Invalid bit depth in IHDR\n" + invalid_ihdr, 1);
    add("width 0", edited(good, "IHDR", set_size(0, 3)), "",
        "libpng warning: Image width is zero in IHDR\n" + invalid_ihdr, 1);
    add("height 0", edited(good, "IHDR", set_size(4, 0)), "",
        "libpng warning: Image height is zero in IHDR\n" + invalid_ihdr, 1);
    add("width 2^31", edited(good, "IHDR", set_size(0x80000000u, 3)), "",
        "libpng error: PNG unsigned integer out of range\n", 1);
    add("width beyond libpng's limit", edited(good, "IHDR", set_size(1000001, 3)), "",
        "libpng warning: Image width exceeds user limit in IHDR\n" + invalid_ihdr, 1);
    // Beyond the program's own limit of 2^30 pixels: refused before any
    // block is asked for.
    add("header claims 10^6 x 10^6", edited(good, "IHDR", set_size(1000000, 1000000)), "",
        "picture.png: picture too large to load (1000000 x 1000000 pixels)\n", 1);
    add("header claims 40000 x 30000", edited(good, "IHDR", set_size(40000, 30000)), "",
        "picture.png: picture too large to load (40000 x 30000 pixels)\n", 1);

    // Image data longer or shorter than the header says.
    const std::string zeros = "4x3 0000 0000 0000 palette 0,255,3,37,244,8,74,233,13,111,222,18\n";
    const std::string too_much = "libpng warning: IDAT: Too much image data\n";
    add("IDAT holds 5 rows for 3", edited(good, "IDAT", zero_rows(5, 2)), zeros, too_much, 0);
    add("IDAT holds 2 rows for 3", edited(good, "IDAT", zero_rows(2, 2)), "", not_enough, 1);

    // Decompression bombs: a header that claims a giant picture over a few
    // bytes of data must fail at once without touching the block it asked
    // for; a few kilobytes that inflate to 64 MiB give what the header needs.
    add("header claims 30000 x 30000", edited(good, "IHDR", set_size(30000, 30000)), "", not_enough,
        1);
    add("IDAT inflates to 64 MiB", edited(good, "IDAT", zero_rows((64 << 20) / 3, 2)), zeros,
        too_much, 0);

    // Chunks the program has no use for, each claiming a gigabyte over a few
    // bytes, before the image data and after it: skipped as they are read,
    // never buffered, so the file ends inside them at no cost.
    const std::string header = good.substr(0, offsets.at(1));
    for (const std::string type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
        const std::string huge = chunk_claiming(1000000000, type, "Comment\0a few bytes"s);
        const std::string err =
            "libpng warning: " + type + ": chunk data is too large\n" + read_error;
        add("1 GB " + type + " after IHDR", header + huge, "", err, 1);
        add("1 GB " + type + " after IDAT", good.substr(0, offsets.at(3)) + huge, "", err, 1);
    }
    return cases;
}

TEST(BadInput, Pictures)
{
    for (const bad_input& c : picture_cases())
        expect_outcome(c);
}

// Every image function given each kind of value that is not what it reads,
// in protected calls: argument errors name the function and the position,
// functions without arguments ignore them, and make_tiles takes any value as
// its merge flag.
const char wrong_types_script[] = R"lua(
function convert()
    local wrong = {{"nil", nil}, {"false", false}, {"table", {}}, {"letters", "abc"},
                   {"function", print}, {"img", img}}
    local calls = {"make_tiles(@)", "make_tiles(1, @)", "get_tile(@)", "get_map(@)",
                   "get_mapsize(@)", "get_palette(@)", "get_palette(16, @)", "get_filename(@)",
                   "get_width(@)", "get_height(@)"}
    for _, call in ipairs(calls) do
        local f = loadstring("return " .. call:gsub("@", "..."), "=probe")
        for _, w in ipairs(wrong) do
            local ok, err = pcall(f, w[2])
            print(call:gsub("@", w[1]) .. ": " .. (ok and "ok" or err))
        end
    end
end
)lua";

const char wrong_types_output[] =
    R"(make_tiles(nil): probe:1: bad argument #1 to 'make_tiles' (number expected, got nil)
make_tiles(false): probe:1: bad argument #1 to 'make_tiles' (number expected, got boolean)
make_tiles(table): probe:1: bad argument #1 to 'make_tiles' (number expected, got table)
make_tiles(letters): probe:1: bad argument #1 to 'make_tiles' (number expected, got string)
make_tiles(function): probe:1: bad argument #1 to 'make_tiles' (number expected, got function)
make_tiles(img): probe:1: bad argument #1 to 'make_tiles' (number expected, got userdata)
make_tiles(1, nil): ok
make_tiles(1, false): ok
make_tiles(1, table): ok
make_tiles(1, letters): ok
make_tiles(1, function): ok
make_tiles(1, img): ok
get_tile(nil): probe:1: bad argument #1 to 'get_tile' (number expected, got nil)
get_tile(false): probe:1: bad argument #1 to 'get_tile' (number expected, got boolean)
get_tile(table): probe:1: bad argument #1 to 'get_tile' (number expected, got table)
get_tile(letters): probe:1: bad argument #1 to 'get_tile' (number expected, got string)
get_tile(function): probe:1: bad argument #1 to 'get_tile' (number expected, got function)
get_tile(img): probe:1: bad argument #1 to 'get_tile' (number expected, got userdata)
get_map(nil): ok
get_map(false): ok
get_map(table): ok
get_map(letters): ok
get_map(function): ok
get_map(img): ok
get_mapsize(nil): ok
get_mapsize(false): ok
get_mapsize(table): ok
get_mapsize(letters): ok
get_mapsize(function): ok
get_mapsize(img): ok
get_palette(nil): probe:1: bad argument #1 to 'get_palette' (number expected, got nil)
get_palette(false): probe:1: bad argument #1 to 'get_palette' (number expected, got boolean)
get_palette(table): probe:1: bad argument #1 to 'get_palette' (number expected, got table)
get_palette(letters): probe:1: bad argument #1 to 'get_palette' (number expected, got string)
get_palette(function): probe:1: bad argument #1 to 'get_palette' (number expected, got function)
get_palette(img): probe:1: bad argument #1 to 'get_palette' (number expected, got userdata)
get_palette(16, nil): probe:1: bad argument #2 to 'get_palette' (number expected, got nil)
get_palette(16, false): probe:1: bad argument #2 to 'get_palette' (number expected, got boolean)
get_palette(16, table): probe:1: bad argument #2 to 'get_palette' (number expected, got table)
get_palette(16, letters): probe:1: bad argument #2 to 'get_palette' (number expected, got string)
get_palette(16, function): probe:1: bad argument #2 to 'get_palette' (number expected, got function)
get_palette(16, img): probe:1: bad argument #2 to 'get_palette' (number expected, got userdata)
get_filename(nil): ok
get_filename(false): ok
get_filename(table): ok
get_filename(letters): ok
get_filename(function): ok
get_filename(img): ok
get_width(nil): ok
get_width(false): ok
get_width(table): ok
get_width(letters): ok
get_width(function): ok
get_width(img): ok
get_height(nil): ok
get_height(false): ok
get_height(table): ok
get_height(letters): ok
get_height(function): ok
get_height(img): ok
)";

// Scripts that misuse the interface, each run on the fixture.
std::vector<bad_input> script_cases()
{
    const std::string picture = fixture();
    std::vector<bad_input> cases;
    auto add = [&](const std::string& name, const std::string& script, const std::string& out,
                   const std::string& err, int status) {
        cases.push_back({name, picture, script, out, err, status});
    };
    add("every image function, every wrong type", wrong_types_script, wrong_types_output, "", 0);
    // The fixture's two 2 x 2 tiles are one tile and its mirror both ways;
    // a thousand calls before must not change what the last call gives.
    add("make_tiles a thousand times", R"lua(
function convert()
    local first = make_tiles(2, true)
    for i = 1, 1000 do
        make_tiles(i % 7 + 1, i % 2 == 0)
    end
    local map = get_map()
    print(first, make_tiles(2, true), #get_map(), get_map()[2][1], get_map()[2][2], get_mapsize())
end
)lua",
        "1\t1\t2\t0\t1\t3\n", "", 0);
    add("output into a folder that does not exist", R"lua(
function convert(filename, name)
    io.output("missing/" .. name .. ".txt")
    io.write("never written")
end
)lua",
        "",
        "PANIC: unprotected error in call to Lua API (probe.lua:3: bad argument #1 to "
        "'output' (missing/picture.txt: No such file or directory))\n",
        1);
    return cases;
}

TEST(BadInput, Scripts)
{
    for (const bad_input& c : script_cases())
        expect_outcome(c);
}

} // namespace
