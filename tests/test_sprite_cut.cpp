// Cutting sprite frames into hardware sprites: the fewest sprites, then the
// fewest tiles, on frames whose answer is known and against a brute-force
// search; the sizes no hardware draws; and the script function.

#include "png_writer.h"
#include "script_env.h"
#include "sprite_frame.h"
#include "sprites/cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Turns (width, height) pairs into piece sizes in the same order; an empty list yields no sizes,
// which the refusal test passes to cut_frame.
std::vector<piece_size> sizes_of(const std::vector<std::pair<uint32_t, uint32_t>>& list)
{
    std::vector<piece_size> sizes;
    for (auto [w, h] : list)
        sizes.push_back({w, h});
    return sizes;
}

// Sixteen sizes, every pairing of widths and heights 8, 16, 24 and 32, width in the outer loop, so
// 8x8, 8x16, 8x24, 8x32, 16x8 and so on.
std::vector<piece_size> megadrive_sizes()
{
    std::vector<piece_size> sizes;
    for (uint32_t w = 8; w <= 32; w += 8)
        for (uint32_t h = 8; h <= 32; h += 8)
            sizes.push_back({w, h});
    return sizes;
}

// Twelve sizes: four squares from 8 to 64, four wider than tall, and the same four turned tall.
const std::vector<piece_size> gba_sizes = sizes_of({{8, 8},
                                                    {16, 16},
                                                    {32, 32},
                                                    {64, 64},
                                                    {16, 8},
                                                    {32, 8},
                                                    {32, 16},
                                                    {64, 32},
                                                    {8, 16},
                                                    {8, 32},
                                                    {16, 32},
                                                    {32, 64}});
// Six sizes, no side under 16; the cases using them set the tile side to 16, so a 16x64 piece
// counts 1 x 4 = 4 tiles.
const std::vector<piece_size> pce_sizes =
    sizes_of({{16, 16}, {32, 16}, {16, 32}, {32, 32}, {16, 64}, {32, 64}});

// Every opaque pixel covered, every piece of an allowed size, the tiles
// counted right.
void expect_valid(const frame& f, const cut_rules& rules, const frame_cut& cut)
{
    // One flag per frame pixel, indexed y * width + x like f.opaque.
    std::vector<uint8_t> covered(f.opaque.size(), 0);
    uint64_t tiles = 0;
    for (const sprite_piece& p : cut.pieces) {
        // Each piece must have exactly one of the allowed sizes; the message names the offending
        // size.
        EXPECT_TRUE(std::any_of(
            rules.sizes.begin(), rules.sizes.end(),
            [&](const piece_size& s) { return s.width == p.width && s.height == p.height; }))
            << p.width << "x" << p.height;
        // With one_size set, every piece must share the first piece's size.
        if (rules.one_size) {
            EXPECT_EQ(p.width, cut.pieces[0].width);
            EXPECT_EQ(p.height, cut.pieces[0].height);
        }
        // Tiles are whole tile sides across times down, so a 16x32 piece with tile side 8 counts 2
        // x 4 = 8; summed over the pieces, this must equal the cut's own total.
        tiles += uint64_t(p.width / rules.tile_side) * (p.height / rules.tile_side);
        // Pieces may start left of or above the frame or reach past it, so only the part inside
        // the frame is marked.
        for (int64_t y = std::max<int64_t>(p.y, 0); y < std::min<int64_t>(p.y + p.height, f.height);
             ++y)
            for (int64_t x = std::max<int64_t>(p.x, 0);
                 x < std::min<int64_t>(p.x + p.width, f.width); ++x)
                covered[size_t(y) * f.width + size_t(x)] = 1;
    }
    EXPECT_EQ(tiles, cut.tiles);
    // Stops at the first opaque pixel left uncovered, giving one failure naming its x and y
    // instead of one per pixel.
    for (size_t i = 0; i < f.opaque.size(); ++i)
        if (f.opaque[i] && !covered[i]) {
            ADD_FAILURE() << "pixel " << i % f.width << ", " << i / f.width << " not covered";
            return;
        }
}

// One hand-worked case: a frame with its allowed sizes, tile side and one_size flag, and the
// sprite and tile counts the best cut must reach.
struct known {
    std::string title;
    frame shape;
    std::vector<piece_size> sizes;
    uint32_t side;
    bool one_size;
    size_t sprites;
    uint64_t tiles;
};

// Makes gtest print a case by its title alone.
void PrintTo(const known& k, std::ostream* os)
{
    *os << k.title;
}

class KnownCut : public ::testing::TestWithParam<known> {};

TEST_P(KnownCut, FewestSpritesThenTiles)
{
    const known& k = GetParam();
    cut_rules rules;
    rules.sizes = k.sizes;
    rules.tile_side = k.side;
    rules.one_size = k.one_size;
    const frame_cut cut =
        cut_frame(k.shape.opaque.data(), k.shape.width, k.shape.width, k.shape.height, rules);
    expect_valid(k.shape, rules, cut);
    EXPECT_EQ(cut.pieces.size(), k.sprites);
    EXPECT_EQ(cut.tiles, k.tiles);
    EXPECT_TRUE(cut.exact);
}

// Worked counts: a 40x24 block needs two sprites because no size is wider than 32, and 32x24 plus
// 8x24 make 12 + 3 = 15 tiles. In far_apart the 9x1 line needs a 16x8 piece, so 1 + 1 + 1 + 2 = 5.
// In snes_pair, 16x16 pieces at 0,0 and 8,8 leave two 8x8 corners: 4 + 4 + 1 + 1 = 10. mixed_sizes
// uses 8x16 and 8x8 for 3 tiles, and one_size_for_all forces both to 8x16 for 4.
INSTANTIATE_TEST_SUITE_P(
    ByConstruction, KnownCut,
    ::testing::Values(
        // A grid cut needs four sprites for a block across its lines.
        known{"block_off_the_grid", filled(16, 16, {{4, 4, 8, 8}}), sizes_of({{8, 8}}), 8, false, 1,
              1},
        known{"wider_than_any_sprite", filled(40, 24, {{0, 0, 40, 24}}), megadrive_sizes(), 8,
              false, 2, 15},
        // Blocks further apart than a sprite reaches.
        known{"far_apart",
              filled(80, 80, {{0, 0, 8, 8}, {40, 3, 8, 8}, {5, 41, 8, 8}, {71, 71, 9, 1}}),
              megadrive_sizes(), 8, false, 4, 5},
        known{"transparent", filled(24, 24, {}), megadrive_sizes(), 8, false, 0, 0},
        // 8x8 and 16x16 only: four sprites, of which two large at least.
        known{"snes_pair", filled(24, 24, {{0, 0, 24, 24}}), sizes_of({{8, 8}, {16, 16}}), 8, false,
              4, 10},
        known{"gba_square", filled(64, 64, {{0, 0, 64, 64}}), gba_sizes, 8, false, 1, 64},
        // One 16x64 cell column beats 16x32 and 16x16.
        known{"pce_column", filled(16, 48, {{0, 0, 16, 48}}), pce_sizes, 16, false, 1, 4},
        known{"mixed_sizes", filled(48, 16, {{0, 0, 8, 16}, {40, 4, 1, 1}}),
              sizes_of({{8, 8}, {8, 16}}), 8, false, 2, 3},
        known{"one_size_for_all", filled(48, 16, {{0, 0, 8, 16}, {40, 4, 1, 1}}),
              sizes_of({{8, 8}, {8, 16}}), 8, true, 2, 4}),
    ::testing::PrintToStringParamName());

// Brute force: every placement of every size that touches the frame, one
// per set of pixels covered (the fewest tiles), less those covering a subset
// of another's pixels at no fewer tiles; then every way of covering the
// first uncovered pixel.
using pixels = std::bitset<512>;

// Depth-first search over the kept placements, each a set of covered opaque pixels with its tile
// count; best_count and best_tiles hold the best cover found so far and must be set before search
// runs.
struct brute {
    std::vector<std::pair<pixels, uint64_t>> placements;
    size_t best_count;
    uint64_t best_tiles;

    // left holds the opaque pixels not yet covered; count and tiles are those of the placements
    // chosen so far.
    void search(const pixels& left, size_t count, uint64_t tiles)
    {
        if (left.none()) {
            // A complete cover wins on fewer sprites, or on fewer tiles at the same count.
            if (count < best_count || (count == best_count && tiles < best_tiles)) {
                best_count = count;
                best_tiles = tiles;
            }
            return;
        }
        // Another placement would make count + 1; a branch stops only when that exceeds the best
        // count, so covers that tie on count still run to compare tiles.
        if (count + 1 > best_count)
            return;
        // libstdc++'s _Find_first gives the lowest uncovered pixel; any cover must hold a
        // placement containing it, so branching only on those placements misses no cover.
        const size_t first = left._Find_first();
        for (const auto& [cover, t] : placements)
            if (cover[first])
                search(left & ~cover, count + 1, tiles + t);
    }
};

// Returns the fewest sprites, and then the fewest tiles, over all covers of at most bound sprites,
// or bound + 1 and UINT64_MAX when none exists; frames must fit in 512 pixels, and the largest
// trial frame here has 40 x 12 = 480.
std::pair<size_t, uint64_t> brute_force(const frame& f, const cut_rules& rules, size_t bound)
{
    pixels all;
    for (size_t i = 0; i < f.opaque.size(); ++i)
        all[i] = f.opaque[i];
    // Placements keyed by the opaque pixels they cover, keeping the fewest tiles seen for that
    // set, since two placements covering the same pixels are interchangeable.
    std::unordered_map<pixels, uint64_t> fewest;
    // Positions start at 1 - height and 1 - width so that the piece's last row or column still
    // lies on row or column 0: every placement that overlaps the frame is tried.
    for (const piece_size& s : rules.sizes)
        for (int y = 1 - int(s.height); y < int(f.height); ++y)
            for (int x = 1 - int(s.width); x < int(f.width); ++x) {
                pixels cover;
                for (int py = std::max(y, 0); py < std::min(y + int(s.height), int(f.height)); ++py)
                    for (int px = std::max(x, 0); px < std::min(x + int(s.width), int(f.width));
                         ++px)
                        cover[size_t(py) * f.width + size_t(px)] =
                            all[size_t(py) * f.width + size_t(px)];
                const uint64_t tiles =
                    uint64_t(s.width / rules.tile_side) * (s.height / rules.tile_side);
                // A placement over transparent pixels only can never help a cover.
                if (cover.none())
                    continue;
                auto [at, fresh] = fewest.emplace(cover, tiles);
                if (!fresh)
                    at->second = std::min(at->second, tiles);
            }
    // Largest covers first, then fewest tiles; a placement whose pixels are a strict superset of
    // another's covers more of them, so the filter below always meets it first.
    std::vector<std::pair<pixels, uint64_t>> sorted(fewest.begin(), fewest.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& c) {
        return a.first.count() != c.first.count() ? a.first.count() > c.first.count()
                                                  : a.second < c.second;
    });
    brute b;
    // A placement is dropped when an already kept one covers all its pixels at no more tiles:
    // swapping the kept one in keeps any cover complete at no more sprites or tiles, so the
    // optimum is unchanged.
    for (const auto& p : sorted)
        if (std::none_of(b.placements.begin(), b.placements.end(), [&](const auto& k) {
                return (p.first & ~k.first).none() && k.second <= p.second;
            }))
            b.placements.push_back(p);
    // Starting one above the bound limits the search to covers of at most bound sprites, so the
    // cut's own count prunes from the first node.
    b.best_count = bound + 1;
    b.best_tiles = UINT64_MAX;
    b.search(all, 0, 0);
    return {b.best_count, b.best_tiles};
}

// A set of sizes with its tile side and the largest frame size for the random trials.
struct size_set {
    std::string title;
    std::vector<piece_size> sizes;
    uint32_t side;
    uint32_t width, height; // the largest frame; trials take up to 5 pixels less
};

void PrintTo(const size_set& s, std::ostream* os)
{
    *os << s.title;
}

class SmallFrames : public ::testing::TestWithParam<size_set> {};

TEST_P(SmallFrames, ExactSearchMatchesBruteForceAndNeverLosesToTheGrid)
{
    const size_set& set = GetParam();
    // A fixed seed gives every size set the same repeatable trials.
    std::mt19937 rng(11);
    cut_rules rules;
    rules.sizes = set.sizes;
    rules.tile_side = set.side;
    for (int trial = 0; trial < 60; ++trial) {
        // Each side is 0 to 5 pixels under the set's maximum; for example, 16x16 frames vary from
        // 11 to 16 on each side.
        const uint32_t w = set.width - rng() % 6, h = set.height - rng() % 6;
        frame f{w, h, std::vector<uint8_t>(size_t(w) * h)};
        // Each pixel is opaque with a chance of density in 12, from 1/12 to 5/12 per trial.
        const unsigned density = 1 + rng() % 5;
        for (uint8_t& v : f.opaque)
            v = rng() % 12 < density;
        const frame_cut cut = cut_frame(f.opaque.data(), w, w, h, rules);
        expect_valid(f, rules, cut);
        EXPECT_TRUE(cut.exact);
        // The cut's own sprite count bounds the brute search; since the cut is a valid cover of
        // that many, brute_force can only match it or find fewer, and the tile totals must then
        // agree too.
        const auto [count, tiles] = brute_force(f, rules, cut.pieces.size());
        EXPECT_EQ(cut.pieces.size(), count) << "trial " << trial;
        EXPECT_EQ(cut.tiles, tiles) << "trial " << trial;

        // grid_cut gives a reference cut that must also be valid; the searched cut may never need
        // more sprites than it does.
        const frame_cut grid = grid_cut(f.opaque.data(), w, w, h, rules);
        expect_valid(f, rules, grid);
        EXPECT_LE(cut.pieces.size(), grid.pieces.size());
        // Without search nodes: the better of the heuristic and the grid.
        cut_rules hurried = rules;
        // A zero node budget skips the exact search; the result must still be valid and no worse
        // than the grid.
        hurried.node_budget = 0;
        const frame_cut quick = cut_frame(f.opaque.data(), w, w, h, hurried);
        expect_valid(f, hurried, quick);
        EXPECT_LE(quick.pieces.size(), grid.pieces.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallFrames,
                         ::testing::Values(size_set{"gb_8x8", sizes_of({{8, 8}}), 8, 16, 16},
                                           size_set{"gb_8x16", sizes_of({{8, 16}}), 8, 18, 18},
                                           size_set{"snes_8_16", sizes_of({{8, 8}, {16, 16}}), 8,
                                                    18, 18},
                                           size_set{"megadrive", megadrive_sizes(), 8, 40, 12},
                                           size_set{"gba", gba_sizes, 8, 20, 20},
                                           size_set{"pce", pce_sizes, 16, 40, 12}),
                         ::testing::PrintToStringParamName());

// An empty size list, a 12-pixel side and a 128-pixel side each make cut_frame throw
// invalid_argument, even on this fully opaque 8x8 frame.
TEST(SpriteCut, RefusesSizesNoHardwareDraws)
{
    const std::vector<uint8_t> opaque(64, 1);
    for (const auto& sizes : {sizes_of({}), sizes_of({{12, 8}}), sizes_of({{128, 8}})}) {
        cut_rules rules;
        rules.sizes = sizes;
        EXPECT_THROW(cut_frame(opaque.data(), 8, 8, 8, rules), std::invalid_argument);
    }
}

// The script function: pieces from the rectangle's corner, colour 0 of each
// line transparent, and its argument checks.
TEST(SpriteCut, ScriptFunction)
{
    // A 16x8 picture with colour 1 at x 1, y 1 and colour 2 at x 15, y 7; every other pixel is 0.
    png_picture p = picture_from_rows({"0000000000000000", "0100000000000000", "0000000000000000",
                                       "0000000000000000", "0000000000000000", "0000000000000000",
                                       "0000000000000000", "0000000000000002"});
    script_env env(p);
    // Lua that flattens the pieces to x, y, w, h in order and returns them with the exact flag.
    const std::string flat = "local t = {} for _, q in ipairs(pieces) do "
                             "t[#t + 1] = q.x t[#t + 1] = q.y t[#t + 1] = q.w t[#t + 1] = q.h end "
                             "return t, exact";
    const struct {
        std::string call, result;
    } cases[] = {
        {"img, 0, 0, 16, 8, {sizes = {{8, 8}}}", "{1,0,8,8,8,0,8,8}, true"},
        {"img, 0, 0, 16, 8, {sizes = {{8, 8}}, colours = 2}", "{1,0,8,8}, true"},
        {"img, 8, 4, 8, 4, {sizes = {{8, 8}, {16, 16}}}", "{0,0,8,8}, true"},
        {"img, 0, 0, 16, 8, {sizes = {{12, 8}}}",
         "error: test:1: piece size 12x8: sides must be whole tiles of 8 pixels, at most 64"},
        {"img, 0, 0, 16, 8, {sizes = {}}", "error: test:1: give 1 to 64 piece sizes"},
        {"img, 0, 0, 16, 8, {sizes = {{8}}}",
         "error: test:1: bad argument #6 to 'cut_sprites' (size 1 of field 'sizes' must be {width, "
         "height}, each 1 to 64)"},
        {"img, 4, 0, 16, 8, {sizes = {{8, 8}}}",
         "error: test:1: bad argument #4 to 'cut_sprites' (must be between 0 and 12)"},
    };
    // Each call's pieces and flag, or its error text, must match exactly.
    for (const auto& c : cases)
        EXPECT_EQ(env.eval("local pieces, exact = tilvert.cut_sprites(" + c.call + ") " + flat),
                  c.result)
            << c.call;
}

} // namespace
