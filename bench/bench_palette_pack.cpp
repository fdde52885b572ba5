// Cost of packing areas' colour sets into palette lines, at SNES limits (8
// lines of 16, colour 0 transparent, so 15 usable): a 256x224 screen in 8x8
// areas, a 1024x1024 and a 4096x4096 picture in 16x16 areas, and a worst
// case of sets that overlap without structure, where the exact search spends
// its whole budget. The counters show the lines, the lower bound, whether it
// is proven, and the search nodes taken against the budget.

#include "palette/pack.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

const pack_limits snes{8, 16, 15};

uint32_t below(std::mt19937& rng, uint32_t n)
{
    return rng() % n;
}

// A scene as artists draw one: 8 palettes of 15 colours (the background ones
// share a sky colour and black, the foreground ones black), bands of the
// picture each drawn with two palettes, and each area one tile of its band's
// tile set (a subset of 2 to 12 colours of a palette), or now and then a tile
// drawn fresh.
std::vector<colour_set> scene(uint32_t areas_x, uint32_t areas_y, uint32_t tiles_per_palette,
                              uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<uint32_t>> palettes(8);
    for (uint32_t p = 0; p < 8; ++p) {
        palettes[p].push_back(0x000000);
        if (p < 4)
            palettes[p].push_back(0x6080f8);
        for (uint32_t j = uint32_t(palettes[p].size()); j < 15; ++j)
            palettes[p].push_back(0x081018 * (p + 1) + 0x000101 * j);
    }
    auto draw = [&](uint32_t p) {
        std::vector<uint32_t> colours = palettes[p];
        for (size_t j = colours.size(); j > 1; --j)
            std::swap(colours[j - 1], colours[below(rng, uint32_t(j))]);
        colours.resize(2 + below(rng, 11));
        return colour_set{colours};
    };
    std::vector<std::vector<colour_set>> tiles(8);
    for (uint32_t p = 0; p < 8; ++p)
        for (uint32_t t = 0; t < tiles_per_palette; ++t)
            tiles[p].push_back(draw(p));

    std::vector<colour_set> sets;
    sets.reserve(size_t(areas_x) * areas_y);
    for (uint32_t y = 0; y < areas_y; ++y) {
        const uint32_t band = y * 4 / areas_y; // palettes 2 x band and 2 x band + 1
        for (uint32_t x = 0; x < areas_x; ++x) {
            const uint32_t p = 2 * band + below(rng, 2);
            sets.push_back(below(rng, 16) == 0 ? draw(p) : tiles[p][below(rng, tiles_per_palette)]);
        }
    }
    return sets;
}

// Sets of 3 to 6 colours from one small pool: they overlap everywhere, fit
// the SNES lines, and nothing proves how few lines they need.
std::vector<colour_set> overlapping(size_t count, uint32_t pool, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<colour_set> sets(count);
    for (colour_set& s : sets) {
        const uint32_t size = 3 + below(rng, 4);
        while (s.colours.size() < size) {
            const uint32_t c = 0x102030 + below(rng, pool);
            bool known = false;
            for (uint32_t k : s.colours)
                known |= k == c;
            if (!known)
                s.colours.push_back(c);
        }
    }
    return sets;
}

void run(benchmark::State& state, const std::vector<colour_set>& sets)
{
    pack_result r;
    for (auto _ : state) {
        r = pack_palettes(sets, snes);
        benchmark::DoNotOptimize(r.lines.data());
    }
    if (!r.ok)
        state.SkipWithError(r.error.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sets.size()));
    state.counters["lines"] = double(r.lines.size());
    state.counters["lower_bound"] = r.lower_bound;
    state.counters["optimal"] = r.optimal;
    state.counters["nodes"] = double(r.search_nodes);
    state.counters["budget"] = double(default_search_nodes);
}

void BM_snes_screen(benchmark::State& state)
{
    run(state, scene(32, 28, 12, 1));
}

void BM_picture(benchmark::State& state)
{
    const uint32_t areas = uint32_t(state.range(0)) / 16;
    run(state, scene(areas, areas, 48, 2));
}

void BM_overlapping(benchmark::State& state)
{
    run(state, overlapping(size_t(state.range(0)), uint32_t(state.range(1)), 3));
}

} // namespace

BENCHMARK(BM_snes_screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_picture)->ArgName("side")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_overlapping)
    ->ArgNames({"sets", "pool"})
    ->Args({896, 18})
    ->Args({65536, 16})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
