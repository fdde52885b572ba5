// Compression speed of every format on 1 MB of 4bpp tiles: tiles drawn from a
// pool of 512 (flat, striped or noisy ones), blank tiles and random tiles, in
// a fixed random order. The compressed size is reported beside the speed.
// nesrle is left out: the random tiles use every byte value, which it cannot
// hold. With --sizes, the program prints instead the table of sizes in docs/compression.md
// for every format on the graphics of the compressor tests.
//
//   bench_compress --benchmark_filter=aplib --benchmark_min_time=1
//   bench_compress --sizes

#include "compress/registry.h"
#include "gfx_corpus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string_view>

namespace {

std::vector<uint8_t> tile_file(size_t bytes)
{
    constexpr size_t tile_bytes = 32;
    std::mt19937 rng(1);
    std::vector<std::vector<uint8_t>> pool(512, std::vector<uint8_t>(tile_bytes));
    for (auto& tile : pool) {
        const unsigned style = rng() % 3;
        for (size_t i = 0; i < tile_bytes; ++i)
            tile[i] = style == 0   ? uint8_t(rng())
                      : style == 1 ? uint8_t(0x11 * (rng() % 3))
                                   : uint8_t(0x11 * (i / 4));
    }
    std::vector<uint8_t> file;
    file.reserve(bytes);
    while (file.size() < bytes) {
        const unsigned pick = rng() % 8;
        if (pick == 0) {
            for (size_t i = 0; i < tile_bytes; ++i)
                file.push_back(uint8_t(rng()));
        } else if (pick == 1) {
            file.insert(file.end(), tile_bytes, 0);
        } else {
            const auto& tile = pool[rng() % pool.size()];
            file.insert(file.end(), tile.begin(), tile.end());
        }
    }
    file.resize(bytes);
    return file;
}

void BM_compress(benchmark::State& state, const char* format)
{
    static const std::vector<uint8_t> file = tile_file(size_t(1) << 20);
    size_t packed = 0;
    for (auto _ : state) {
        std::vector<uint8_t> stream = compress(format, file.data(), file.size());
        packed = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * file.size()));
    state.counters["packed_bytes"] = double(packed);
}

} // namespace

BENCHMARK_CAPTURE(BM_compress, lz77, "lz77")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, rle, "rle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, huffman, "huffman")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, huffman4, "huffman4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, aplib, "aplib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, lz4w, "lz4w")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, zx0, "zx0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, zx0classic, "zx0classic")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, gbcompress, "gbcompress")->Unit(benchmark::kMillisecond);

namespace {

// Bytes of each format's stream for each file; "refused" where the format
// cannot hold the data.
void print_sizes()
{
    const char* const formats[] = {"lz77", "aplib",   "lz4w",     "zx0",        "zx0classic",
                                   "rle",  "huffman", "huffman4", "gbcompress", "nesrle"};
    std::printf("%-16s %7s", "file", "raw");
    for (const char* f : formats)
        std::printf(" %10s", f);
    std::printf("\n");
    for (const corpus_file& file : graphics_corpus()) {
        std::printf("%-16s %7zu", file.name.c_str(), file.data.size());
        for (const char* f : formats) {
            try {
                std::printf(" %10zu", compress(f, file.data.data(), file.data.size()).size());
            } catch (const std::logic_error&) {
                std::printf(" %10s", "refused");
            }
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc == 2 && std::string_view(argv[1]) == "--sizes") {
        print_sizes();
        return 0;
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
