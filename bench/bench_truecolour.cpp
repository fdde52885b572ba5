// Loading and packing truecolour pictures, against loading the same picture
// stored paletted, and the packing alone: per pixel, at 1024x1024 and
// 4096x4096.

#include "png/load.h"
#include "png_writer.h"
#include "palette/assign.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// A SNES-like level: 8 palettes of 15 colours, each 8x8 tile drawing from
// one of them, colour 0 transparent; written paletted and as RGBA.
std::string picture_path(uint32_t side, bool rgba)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tilvert-bench-truecolour-" + std::to_string(side) +
                               (rgba ? "-rgba.png" : "-indexed.png")))
                                 .string();
    if (std::filesystem::exists(path))
        return path;
    std::mt19937 rng(side);
    std::vector<uint8_t> palette(128 * 3);
    for (uint8_t& c : palette)
        c = uint8_t(rng() & 0xf8);
    png_picture p;
    p.width = p.height = side;
    // Drawn like a level: 8x8 tiles from a pool of 512 patterns, each on one
    // of the 8 palettes, placed mirrored at random.
    std::vector<uint8_t> pool(512 * 64);
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] =
            uint8_t((i / 64 % 8) * 16 + (rng() % 4 == 0 ? rng() % 16 : (i / 8 + i / 64) % 16));
    std::vector<uint8_t> indices(size_t(side) * side);
    for (uint32_t ty = 0; ty < side / 8; ++ty)
        for (uint32_t tx = 0; tx < side / 8; ++tx) {
            const uint8_t* tile = &pool[(rng() % 512) * 64];
            const unsigned flip = rng() % 4;
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t c = 0; c < 8; ++c)
                    indices[size_t(ty * 8 + r) * side + tx * 8 + c] =
                        tile[(flip & 2 ? 7 - r : r) * 8 + (flip & 1 ? 7 - c : c)];
        }
    if (rgba) {
        p.color_type = 6;
        p.palette.clear();
        for (uint8_t index : indices) {
            const bool transparent = index % 16 == 0;
            p.indices.insert(p.indices.end(),
                             {palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2],
                              uint8_t(transparent ? 0 : 255)});
        }
    } else {
        p.palette = palette;
        p.indices = indices;
    }
    write_png(path, p);
    return path;
}

void set_counters(benchmark::State& state, uint32_t side)
{
    state.counters["time_per_pixel"] =
        benchmark::Counter(double(state.iterations()) * side * side,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_load_paletted(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    const std::string path = picture_path(side, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(load_png(path.c_str()));
    set_counters(state, side);
}

// The floor under the packing: decoding the RGBA file alone.
void BM_load_rgba(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    const std::string path = picture_path(side, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(load_png(path.c_str(), true));
    set_counters(state, side);
}

// Packs the picture into the SNES's 8 lines of 16 at 5 bits a channel.
void pack_for_snes(benchmark::State& state, picture& pic)
{
    palette_structure snes;
    snes.lines = 8;
    snes.line_colours = 16;
    colour_keys keys;
    for (uint32_t rgb : picture_colours(pic, snes))
        keys[rgb] = (rgb >> 3 & 0x1f1f1f);
    packing_report report = pack_picture(pic, snes, keys);
    if (!report.ok)
        state.SkipWithError(report.errors.front().c_str());
    benchmark::DoNotOptimize(report);
}

void BM_load_and_pack_rgba(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    const std::string path = picture_path(side, true);
    for (auto _ : state) {
        load_result loaded = load_png(path.c_str(), true);
        pack_for_snes(state, *loaded.pic);
    }
    set_counters(state, side);
}

// The packing alone, on a picture loaded once: each run packs a fresh copy of
// its RGBA, since packing consumes it.
void BM_pack_rgba(benchmark::State& state)
{
    const uint32_t side = uint32_t(state.range(0));
    const std::string path = picture_path(side, true);
    load_result loaded = load_png(path.c_str(), true);
    if (!loaded.pic || !loaded.pic->rgba) {
        state.SkipWithError("the RGBA picture did not load");
        return;
    }
    const size_t bytes = size_t(side) * side * 4;
    const pixel_block original = std::move(loaded.pic->rgba);
    picture& pic = *loaded.pic;
    for (auto _ : state) {
        state.PauseTiming();
        pic.pixels.reset(); // the last run's indices
        pic.rgba = allocate_block(bytes);
        if (!pic.rgba) {
            state.SkipWithError("out of memory");
            break;
        }
        std::memcpy(pic.rgba.get(), original.get(), bytes);
        state.ResumeTiming();
        pack_for_snes(state, pic);
    }
    set_counters(state, side);
}

} // namespace

BENCHMARK(BM_load_paletted)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_rgba)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pack_rgba)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_and_pack_rgba)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
