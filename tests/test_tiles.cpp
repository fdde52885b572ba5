// Cutting, merging, and the tile and map queries.

#include "png/load.h"
#include "png_writer.h"
#include "run.h"
#include "script_env.h"
#include "tiles/tile_set.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A 4x4 picture cut at side 2 gives four cells: 12/34, its left-right mirror 21/43, its top-bottom
// mirror 34/12, and 43/21, mirrored both ways. With merging and flips they are one tile. Without
// merging they are four tiles.
const std::vector<std::string> worked_example = {"1221", "3443", "3443", "1221"};

// Runs the whole program with a script and a picture, and checks its standard output, standard
// error and exit status together.
TEST(Tiles, WorkedExampleThroughAConverterScript)
{
    temp_dir dir;
    write_file(dir.file("s.lua"), R"(
local function show(t)
    local parts = {}
    for i, v in ipairs(t) do
        parts[i] = type(v) == "table" and "{" .. table.concat(v, ",") .. "}" or tostring(v)
    end
    return table.concat(parts, " ")
end
function convert()
    print(make_tiles(2, true), show(get_tile(1)), show(get_map()), get_mapsize())
    print(make_tiles(2), show(get_tile(2)), show(get_map()), get_mapsize())
end
)");
    write_png(dir.file("p.png"), picture_from_rows(worked_example));
    run_result r = run_tilvert({dir.file("s.lua"), dir.file("p.png")});
    // Lua's print separates values with tabs. First line: the merged call gives one tile, 1 2 3 4,
    // and each map cell holds tile 0 with its left-right and top-bottom marks. Second line: the
    // plain call gives four tiles, tile 2 is the first cell's left-right image, and each map cell
    // holds its own tile, unmirrored.
    EXPECT_EQ(r.out, "1\t1 2 3 4\t{0,0,0} {0,1,0} {0,0,1} {0,1,1}\t4\n"
                     "4\t2 1 4 3\t{0,0,0} {1,0,0} {2,0,0} {3,0,0}\t4\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// One parameterised case. The picture is built from `rows`, `code` is evaluated in a script
// environment, and `expected` is the text that evaluation must return.
struct script_case {
    const char* title;
    std::vector<std::string> rows;
    std::string code;
    std::string expected;
};

// Googletest calls this to print a parameter. Printing only the title makes a failure name its
// case instead of dumping the rows.
void PrintTo(const script_case& c, std::ostream* os)
{
    *os << c.title;
}

class TileScripts : public ::testing::TestWithParam<script_case> {};

TEST_P(TileScripts, Return)
{
    const script_case& c = GetParam();
    // Each case gets a fresh environment, so no tiles from an earlier case are present when `code`
    // runs.
    script_env env(picture_from_rows(c.rows));
    EXPECT_EQ(env.eval(c.code), c.expected);
}

// 20 wide and 12 high: side 8 fits twice across and once down, so only two cells are cut. The
// 4-pixel right strip and bottom strip are dropped. Tile 2 is the all-1 block, so its 64th pixel
// is 1.
const std::vector<std::string> partial_20x12 = {
    "00000000111111112222", "00000000111111112222", "00000000111111112222", "00000000111111112222",
    "00000000111111112222", "00000000111111112222", "00000000111111112222", "00000000111111112222",
    "33333333333333333333", "33333333333333333333", "33333333333333333333", "33333333333333333333",
};

INSTANTIATE_TEST_SUITE_P(
    Cases, TileScripts,
    ::testing::Values(
        script_case{
            "partial_tiles_are_ignored", partial_20x12,
            "return make_tiles(8), #get_tile(2), get_tile(2)[64], #get_map(), get_mapsize()",
            "2, 64, 1, 2, 3"},
        script_case{"smaller_than_a_tile", std::vector<std::string>(64, "0123"),
                    "return make_tiles(8, true), get_map(), get_mapsize()", "0, {}, 4"},
        script_case{"one_colour",
                    {"5555", "5555", "5555", "5555"},
                    "return make_tiles(2, true), get_map()",
                    "1, {{0,0,0},{0,0,0},{0,0,0},{0,0,0}}"},
        script_case{"side_one_numbers_colours_by_first_use",
                    {"3303", "1330"},
                    "return make_tiles(1, true), get_tile(1), get_tile(2), get_tile(3), get_map()",
                    "3, {3}, {0}, {1}, "
                    "{{0,0,0},{0,0,0},{1,0,0},{0,0,0},{2,0,0},{0,0,0},{0,0,0},{1,0,0}}"},
        script_case{"unique_reference_unique",
                    {"121233", "343433"},
                    "return make_tiles(2, true), get_tile(2), get_map()",
                    "2, {3,3,3,3}, {{0,0,0},{0,0,0},{1,0,0}}"},
        // An exact repeat of a symmetric tile is type 0; a left-right repeat of
        // a tile that is also top-bottom symmetric is type 1, not 3.
        script_case{"exact_repeat_of_symmetric_tile",
                    {"1111", "2222"},
                    "return make_tiles(2, true), get_map()",
                    "1, {{0,0,0},{0,0,0}}"},
        script_case{"lowest_mirror_type_wins",
                    {"1221", "1221"},
                    "return make_tiles(2, true), get_map()",
                    "1, {{0,0,0},{0,1,0}}"},
        script_case{
            "second_call_starts_afresh", worked_example,
            "local a = make_tiles(2, true); return a, make_tiles(2), get_tile(4), get_map()",
            "1, 4, {4,3,2,1}, {{0,0,0},{1,0,0},{2,0,0},{3,0,0}}"},
        script_case{"optimize_truth", worked_example,
                    "return make_tiles(2, 0), make_tiles(2, 'no'), make_tiles(2, nil), "
                    "make_tiles(2, false), make_tiles(2)",
                    "1, 1, 4, 4, 4"},
        script_case{"huge_side", worked_example,
                    "return make_tiles(2^40), get_map(), get_mapsize(), make_tiles(65536), "
                    "get_mapsize()",
                    "0, {}, 0, 0, 0"},
        script_case{"side_below_one", worked_example, "return pcall(make_tiles, 0)",
                    "false, \"bad argument #1 to '?' (tile size must be at least 1)\""},
        script_case{"side_not_a_number", worked_example,
                    "make_tiles(2, true); local ok, e = pcall(make_tiles, 'x'); "
                    "return e, get_map()",
                    "\"bad argument #1 to '?' (number expected, got string)\", "
                    "{{0,0,0},{0,1,0},{0,0,1},{0,1,1}}"},
        script_case{"queries_before_make_tiles", worked_example,
                    "return select(2, pcall(get_tile, 1)), select(2, pcall(get_map)), "
                    "select(2, pcall(get_mapsize))",
                    "\"no tiles: call make_tiles first\", \"no tiles: call make_tiles first\", "
                    "\"no tiles: call make_tiles first\""},
        script_case{"tile_number_out_of_range", worked_example,
                    "make_tiles(2, true); return select(2, pcall(get_tile, 0)), "
                    "select(2, pcall(get_tile, 2)), get_tile(1.9)",
                    "\"bad argument #1 to '?' (tile number must be between 1 and 1)\", "
                    "\"bad argument #1 to '?' (tile number must be between 1 and 1)\", "
                    "{1,2,3,4}"},
        script_case{"no_tile_to_get",
                    {"12"},
                    "make_tiles(2); return select(2, pcall(get_tile, 1))",
                    "\"bad argument #1 to '?' (no tile to get: make_tiles found no whole tile)\""}),
    [](const ::testing::TestParamInfo<script_case>& info) {
        // The title becomes the test name, so each title must be unique and made of letters,
        // digits and underscores.
        return std::string(info.param.title);
    });

// A map must fit in one script table: side 1 on a picture of more than 2^26
// pixels is refused before any tile is made, and the old tiles stay.
TEST(Tiles, MapLongerThanATableIsRefused)
{
    // 8193 x 8193 = 67125249 pixels. At side 1 each pixel is a cell, which is above 2^26 =
    // 67108864. The earlier call at side 4096 cuts 8193 / 4096 = 2 cells each way, and those 4
    // cells must survive the refused call.
    png_picture p;
    p.width = p.height = 8193;
    p.bit_depth = 1;
    p.palette = test_palette(2);
    p.indices.assign(size_t(p.width) * p.height, 0);
    script_env env(p);
    EXPECT_EQ(env.eval("make_tiles(4096, true) return select(2, pcall(make_tiles, 1)), "
                       "#get_map()"),
              "\"too many tiles: 67125249 cells, a map holds at most 67108864\", 4");
}

TEST(Tiles, IndexAbove15ComesBackUnchanged)
{
    png_picture p = picture_from_rows({"00", "00"});
    // The last pixel of the 2x2 picture gets an index far above the 16-colour range. A 256-entry
    // palette keeps it valid, and the single tile must return it as is.
    p.indices[3] = 200;
    p.palette = test_palette(256);
    script_env env(p);
    EXPECT_EQ(env.eval("make_tiles(2); return get_tile(1)"), "{0,0,0,200}");
}

// ---- Merging against a plain walk over the unique tiles ----

uint32_t crc_of(const std::vector<uint8_t>& block)
{
    // crc32(0, nullptr, 0) yields zlib's starting value, so this is the plain CRC-32 of the whole
    // block.
    return uint32_t(crc32(crc32(0, nullptr, 0), block.data(), uInt(block.size())));
}

// Bit 0 of `type` reverses columns and bit 1 reverses rows, so type 3 is both. Example: s = 2 and
// {1,2,3,4} with type 1 give {2,1,4,3}. Each type is its own inverse, so mirroring a cell and
// comparing it with a stored tile is the same test as mirroring the stored tile.
std::vector<uint8_t> mirrored(const std::vector<uint8_t>& t, size_t s, int type)
{
    std::vector<uint8_t> out(t.size());
    for (size_t r = 0; r < s; ++r)
        for (size_t c = 0; c < s; ++c)
            out[r * s + c] = t[((type & 2) ? s - 1 - r : r) * s + ((type & 1) ? s - 1 - c : c)];
    return out;
}

// Per cell in row-major order, the matched unique tile and its mirror type. The unique tiles are
// kept in the order they were first seen.
struct walked {
    std::vector<uint32_t> index;
    std::vector<int> type;
    std::vector<std::vector<uint8_t>> unique_pixels;
};

// Each cell, its indices cut to the colour bits, is compared with every
// unique tile so far, in order, and for each with the mirror types in order;
// checksums filter, pixels decide.
walked reference_walk(const picture& img, size_t s, const tile_rules& rules)
{
    walked w;
    std::vector<uint32_t> unique_crc;
    // Merging with flips tries types 0 to 3, and merging without flips tries only the exact type
    // 0. With no merging the inner loop never runs, so every cell becomes a new tile.
    const int types = rules.merge ? (rules.flips ? 4 : 1) : 0;
    // Integer division drops any partial strip on the right or bottom, as the tiler does.
    for (size_t ty = 0; ty < img.height / s; ++ty) {
        for (size_t tx = 0; tx < img.width / s; ++tx) {
            std::vector<uint8_t> cell(s * s);
            for (size_t r = 0; r < s; ++r)
                for (size_t c = 0; c < s; ++c)
                    cell[r * s + c] = img.row(uint32_t(ty * s + r))[tx * s + c] &
                                      ((1 << rules.colour_bits) - 1);
            int found_type = -1;
            size_t found = 0;
            // The first matching unique tile wins, and within it the lowest mirror type. An exact
            // match is therefore chosen before a left-right match of a symmetric tile.
            for (size_t u = 0; u < w.unique_pixels.size() && found_type < 0; ++u) {
                for (int m = 0; m < types; ++m) {
                    std::vector<uint8_t> candidate = mirrored(cell, s, m);
                    // The checksum only rules candidates out. Equal pixels decide, so two blocks
                    // with the same CRC but different pixels never merge.
                    if (crc_of(candidate) == unique_crc[u] && candidate == w.unique_pixels[u]) {
                        found_type = m;
                        found = u;
                        break;
                    }
                }
            }
            if (found_type >= 0) {
                w.index.push_back(uint32_t(found));
                w.type.push_back(found_type);
            } else {
                // A new tile takes the next number and type 0, and stores the masked pixels, not
                // the raw indices.
                w.index.push_back(uint32_t(w.unique_pixels.size()));
                w.type.push_back(0);
                w.unique_pixels.push_back(cell);
                unique_crc.push_back(crc_of(cell));
            }
        }
    }
    return w;
}

// Pictures built from a small pool of tiles (some symmetric), each placed
// plain or mirrored, mixed with fresh random tiles.
png_picture planted_picture(std::mt19937& rng, size_t s, uint32_t columns, uint32_t rows,
                            uint32_t extra_width, uint32_t extra_height)
{
    std::uniform_int_distribution<int> colour(0, 3);
    std::vector<std::vector<uint8_t>> pool;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> t(s * s);
        for (uint8_t& p : t)
            p = uint8_t(colour(rng));
        // Copies the left half onto the right. For odd s the middle column keeps its random value.
        if (i % 3 == 1) // left-right symmetric
            for (size_t r = 0; r < s; ++r)
                for (size_t c = 0; c < s / 2; ++c)
                    t[r * s + s - 1 - c] = t[r * s + c];
        if (i % 3 == 2) // top-bottom symmetric
            for (size_t r = 0; r < s / 2; ++r)
                for (size_t c = 0; c < s; ++c)
                    t[(s - 1 - r) * s + c] = t[r * s + c];
        pool.push_back(t);
    }
    png_picture p;
    // The callers pass extra sizes below s, so the extra strip never forms a whole cell but still
    // tests that it is skipped.
    p.width = uint32_t(columns * s + extra_width);
    p.height = uint32_t(rows * s + extra_height);
    p.palette = test_palette(4);
    p.indices.assign(size_t(p.width) * p.height, 0);
    for (auto& v : p.indices)
        v = uint8_t(colour(rng));
    for (uint32_t ty = 0; ty < rows; ++ty) {
        for (uint32_t tx = 0; tx < columns; ++tx) {
            if (rng() % 5 == 0)
                continue; // keep the random pixels: most likely a new tile
            // A random pool tile under a random mirror type. Symmetric pool tiles make some
            // mirrored placements equal to exact ones.
            std::vector<uint8_t> t = mirrored(pool[rng() % pool.size()], s, int(rng() % 4));
            for (size_t r = 0; r < s; ++r)
                for (size_t c = 0; c < s; ++c)
                    p.indices[(ty * s + r) * p.width + tx * s + c] = t[r * s + c];
        }
    }
    return p;
}

// Palette indices of 0-15 and tiles drawn on four lines: with 2 colour bits
// the line bits are set aside.
TEST(Merge, SameResultAsAWalkOverTheUniqueTiles)
{
    // A fixed seed makes every failure repeat.
    std::mt19937 rng(20261214);
    // The walk reads only the merge, flips and colour-bit settings from each rule set. The other
    // two fields go only to make_tile_set.
    const tile_rules rule_cases[] = {
        {true, true, 8, 1, false},
        {true, false, 8, 1, false},
        {false, true, 8, 1, false},
        {true, true, 2, 4, true},
        {true, false, 2, 4, false},
    };
    for (const tile_rules& rules : rule_cases) {
        // Sides 1 and 3 cover tiles with no halves to mirror and tiles with an unmirrored middle
        // row and column.
        for (size_t s : {1u, 2u, 3u, 4u, 8u}) {
            for (int round = 0; round < 4; ++round) {
                png_picture p =
                    planted_picture(rng, s, 1 + rng() % 12, 1 + rng() % 9, rng() % s, rng() % s);
                for (uint8_t& v : p.indices)
                    v = uint8_t(v + 4 * (rng() % 4)); // any of four palette lines
                p.palette = test_palette(16);
                auto img = load_picture(p);
                walked expected = reference_walk(*img, s, rules);
                tile_set set = make_tile_set(uint32_t(s), rules);
                tile_map map = add_tiles(set, *img, whole(*img));
                SCOPED_TRACE("side " + std::to_string(s) + " colour bits " +
                             std::to_string(rules.colour_bits) + " flips " +
                             std::to_string(rules.flips) + " merge " + std::to_string(rules.merge));
                // The tile count and map length are checked first, because the per-cell loops
                // below index both results by the map's size.
                ASSERT_EQ(set.count, expected.unique_pixels.size());
                ASSERT_EQ(map.size(), expected.index.size());
                for (size_t k = 0; k < map.size(); ++k) {
                    EXPECT_EQ(map.tile[k], expected.index[k]) << "cell " << k;
                    EXPECT_EQ(map.flip[k], expected.type[k]) << "cell " << k;
                }
                for (size_t u = 0; u < set.count; ++u)
                    EXPECT_TRUE(std::equal(expected.unique_pixels[u].begin(),
                                           expected.unique_pixels[u].end(),
                                           tile_pixels(set, uint32_t(u))));
            }
        }
    }
}

// ---- CRC-32 collisions ----

// Changes the 4 bytes at `at` so that the block's CRC-32 becomes `target`. CRC
// is affine over GF(2): flipping input bit i flips a fixed pattern of output
// bits, so a 32 x 32 system over the 32 bits of the 4 bytes solves it.
void force_crc(std::vector<uint8_t>& block, size_t at, uint32_t target)
{
    // CRC-32 changes by a fixed XOR pattern when one input bit flips, so each effect is measured
    // from the unchanged block.
    uint32_t base = crc_of(block);
    uint32_t effect[32];
    for (int bit = 0; bit < 32; ++bit) {
        block[at + bit / 8] ^= uint8_t(1 << (bit % 8));
        effect[bit] = crc_of(block) ^ base;
        // Restoring the bit before the next one keeps each effect relative to `base`.
        block[at + bit / 8] ^= uint8_t(1 << (bit % 8));
    }
    // Gaussian elimination: rows are output bits, columns input bits (+ result).
    uint64_t rows[32];
    // Bit 32 of each row holds the wanted change in that output bit. The lower 32 bits say which
    // input bits affect it.
    uint32_t wanted = base ^ target;
    for (int out = 0; out < 32; ++out) {
        rows[out] = uint64_t((wanted >> out) & 1) << 32;
        for (int in = 0; in < 32; ++in)
            rows[out] |= uint64_t((effect[in] >> out) & 1) << in;
    }
    // Gauss-Jordan elimination: each column must find a pivot, so the row count advances with the
    // column. A column with no pivot means the 4 bytes cannot reach every CRC.
    for (int col = 0, row = 0; col < 32; ++col, ++row) {
        int pivot = row;
        while (pivot < 32 && !((rows[pivot] >> col) & 1))
            ++pivot;
        // ASSERT_LT only returns from this helper, so the caller checks the resulting CRC itself.
        ASSERT_LT(pivot, 32) << "singular system";
        std::swap(rows[row], rows[pivot]);
        for (int r = 0; r < 32; ++r)
            if (r != row && ((rows[r] >> col) & 1))
                rows[r] ^= rows[row];
    }
    // After full reduction, row i has its only coefficient in column i, so bit 32 is the value of
    // input bit i to flip.
    for (int bit = 0; bit < 32; ++bit)
        if ((rows[bit] >> 32) & 1)
            block[at + bit / 8] ^= uint8_t(1 << (bit % 8));
}

// A 16x8 picture with `a` as the left 8x8 cell and `b` as the right, both read row-major. A
// 256-entry palette makes any byte a valid index.
png_picture two_tiles(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    png_picture p;
    p.width = 16;
    p.height = 8;
    p.palette = test_palette(256);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            p.indices.push_back(x < 8 ? a[y * 8 + x] : b[y * 8 + (x - 8)]);
    return p;
}

TEST(Merge, EqualChecksumsWithDifferentPixelsStayTwoTiles)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> a(64), colliding(64);
    for (size_t i = 0; i < 64; ++i) {
        a[i] = uint8_t(rng());
        colliding[i] = uint8_t(rng());
    }
    // Rewrites bytes 20 to 23 so that `colliding` has the same CRC-32 as `a` while keeping its
    // other 60 random bytes.
    force_crc(colliding, 20, crc_of(a));
    ASSERT_EQ(crc_of(colliding), crc_of(a));
    ASSERT_NE(colliding, a);

    // The second tile's checksum [0], and then its checksum [1], equal the
    // first tile's checksum [0].
    for (int type : {0, 1, 2, 3}) {
        // mirrored(b, type) is `colliding` again, so whichever mirror type the merge tries, one
        // candidate's checksum equals that of `a` while its pixels differ.
        std::vector<uint8_t> b = mirrored(colliding, 8, type);
        script_env env(two_tiles(a, b));
        EXPECT_EQ(env.eval("return make_tiles(8, true), get_map()"), "2, {{0,0,0},{1,0,0}}")
            << "mirror type " << type;
        // Tile 2 is stored as `b` was placed, unmirrored. Its 64th entry in the 1-based script
        // table is b[63].
        EXPECT_EQ(env.eval("return get_tile(2)[64]"), std::to_string(b[63]));
    }
    // The same first tile mirrored still merges.
    script_env env(two_tiles(a, mirrored(a, 8, 2)));
    EXPECT_EQ(env.eval("return make_tiles(8, true), get_map()"), "1, {{0,0,0},{0,0,1}}");
}

} // namespace
