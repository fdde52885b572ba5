// Cost of cutting and merging tiles, and of reading every tile back from a
// script, on generated pictures: time per tile must not grow with the picture.

#include "lua/init.h"
#include "lua/legacy.h"
#include "png/picture.h"
#include "tiles/tile_set.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <random>

namespace {

// These values are passed as benchmark arguments and are also added into the random seed.
enum picture_kind { all_unique = 0, mostly_repeated = 1 };

// A side x side picture of 8x8 tiles: random pixels (every tile unique), or
// tiles drawn from a pool of 16, mirrored at random (few unique tiles).
std::shared_ptr<picture> make_picture(uint32_t side, picture_kind kind)
{
    auto shared = std::make_shared<picture>();
    picture& img = *shared;
    img.width = img.height = side;
    img.bit_depth = 4;
    img.num_palette = 16;
    img.palette.assign(48, 0);
    img.pixels.reset(new uint8_t[size_t(side) * side]);
    // Seeding with side plus kind gives each size and kind its own picture while keeping it the
    // same on every run.
    std::mt19937 rng(side + kind);
    if (kind == all_unique) {
        for (size_t i = 0; i < size_t(side) * side; ++i)
            img.pixels[i] = uint8_t(rng() & 15);
        return shared;
    }
    // 16 random tiles; every cell of the mostly_repeated picture copies one of them.
    uint8_t pool[16][64];
    for (auto& tile : pool)
        for (uint8_t& p : tile)
            p = uint8_t(rng() & 15);
    for (uint32_t ty = 0; ty < side / 8; ++ty) {
        for (uint32_t tx = 0; tx < side / 8; ++tx) {
            const uint8_t* tile = pool[rng() % 16];
            // Bit 1 of type flips the rows and bit 0 the columns; type 3 reads tile[(7 - r) * 8 +
            // 7 - c], which turns the tile by 180 degrees.
            unsigned type = rng() % 4;
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t c = 0; c < 8; ++c)
                    img.pixels[size_t(ty * 8 + r) * side + tx * 8 + c] =
                        tile[((type & 2) ? 7 - r : r) * 8 + ((type & 1) ? 7 - c : c)];
        }
    }
    return shared;
}

void set_counters(benchmark::State& state, uint32_t side)
{
    // A 1024-pixel side gives 128 * 128 = 16384 tiles.
    const double tiles = double(side / 8) * (side / 8);
    state.SetItemsProcessed(int64_t(state.iterations() * tiles));
    // kIsRate divides the tile count by the time to give tiles per second, and kInvert turns that
    // into seconds per tile.
    state.counters["time_per_tile"] =
        benchmark::Counter(double(state.iterations()) * tiles,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_make_tiles(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    const bool merge = state.range(2) != 0;
    std::shared_ptr<picture> img = make_picture(side, picture_kind(state.range(1)));
    tile_rules rules;
    rules.merge = merge;
    for (auto _ : state) {
        // A new set each iteration keeps merging from matching tiles added in earlier iterations.
        tile_set set = make_tile_set(8, rules);
        benchmark::DoNotOptimize(add_tiles(set, *img, whole(*img)));
    }
    set_counters(state, side);
}

void BM_get_tile_sweep(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    std::shared_ptr<picture> img = make_picture(side, picture_kind(state.range(1)));
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    register_functions(L);
    publish_picture(L, img);
    // The chunk is compiled once and left on the stack; each iteration calls a copy of it, so the
    // original stays at the top for the next iteration.
    luaL_loadstring(L, "local n = make_tiles(8, false) for t = 1, n do local d = get_tile(t) end");
    for (auto _ : state) {
        lua_pushvalue(L, -1);
        lua_call(L, 0, 0);
    }
    // The picture is unpublished before the state is closed, as bench_converters also does.
    publish_picture(L, nullptr);
    lua_close(L);
    set_counters(state, side);
}

} // namespace

// Merging is measured on both kinds at both sizes, and the unmerged case only on all_unique: 6
// runs in all.
BENCHMARK(BM_make_tiles)
    ->ArgNames({"side", "kind", "merge"})
    ->ArgsProduct({{1024, 4096}, {all_unique, mostly_repeated}, {1}})
    ->Args({1024, all_unique, 0})
    ->Args({4096, all_unique, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_tile_sweep)
    ->ArgNames({"side", "kind"})
    ->Args({1024, all_unique})
    ->Args({4096, all_unique})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
