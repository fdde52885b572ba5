// Cost of the converter scripts in converters/, run in-process the way the
// driver runs them, writing binary output: time per map cell for a level map
// built from a small pool of tiles, and for a picture of unique tiles.

#include "lua/init.h"
#include "lua/legacy.h"
#include "png/picture.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

const char* const scripts[] = {"sms.lua",  "gamegear.lua", "gameboy.lua",  "nes.lua",
                               "snes.lua", "gba.lua",      "pcengine.lua", "megadrive-bin.lua"};

// A side x side picture with indices 0-3, which every target holds: cells
// drawn at random from a pool of `pool` tiles, mirrored at random, or with
// pool 0 every cell a tile of its own.
std::shared_ptr<picture> make_level(uint32_t side, int pool)
{
    auto shared = std::make_shared<picture>();
    picture& img = *shared;
    img.width = img.height = side;
    img.bit_depth = 8;
    img.num_palette = 4;
    img.palette.assign(12, 128);
    img.pixels.reset(new uint8_t[size_t(side) * side]);
    std::mt19937 rng(side + unsigned(pool));
    std::vector<uint8_t> tiles(size_t(pool ? pool : 1) * 64);
    for (uint8_t& p : tiles)
        p = uint8_t(rng() & 3);
    for (uint32_t y = 0; y < side; y += 8)
        for (uint32_t x = 0; x < side; x += 8) {
            if (pool == 0)
                for (uint8_t& p : tiles)
                    p = uint8_t(rng() & 3);
            const uint8_t* tile = &tiles[pool ? size_t(rng() % unsigned(pool)) * 64 : 0];
            const unsigned flip = rng() & 3;
            for (uint32_t r = 0; r < 8; ++r)
                for (uint32_t c = 0; c < 8; ++c)
                    img.pixels[size_t(y + r) * side + x + c] =
                        tile[(flip & 2 ? 7 - r : r) * 8 + (flip & 1 ? 7 - c : c)];
        }
    return shared;
}

void BM_converter(benchmark::State& state)
{
    const std::string script = scripts[state.range(0)];
    const uint32_t side = uint32_t(state.range(1));
    std::shared_ptr<picture> img = make_level(side, int(state.range(2)));
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("tilvert-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(out);

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    register_functions(L);
    publish_picture(L, img);
    // Warnings about tiles beyond the hardware's limit would repeat on every
    // iteration of the worst case.
    const std::string setup = "options = { format = 'bin' } io.stderr = io.open('/dev/null', 'w') "
                              "dofile('" TILVERT_SOURCE_DIR "/converters/" +
                              script + "')";
    if (luaL_dostring(L, setup.c_str()) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        lua_getglobal(L, "convert");
        lua_pushstring(L, (out / "bench").c_str());
        lua_pushstring(L, "bench");
        if (lua_pcall(L, 2, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    publish_picture(L, nullptr);
    lua_close(L);
    std::filesystem::remove_all(out);
    const double cells = double(side / 8) * (side / 8);
    state.SetLabel(script);
    state.counters["time_per_cell"] =
        benchmark::Counter(double(state.iterations()) * cells,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Arguments: script, picture side, tile pool. A level of 2048x2048 pixels
// from 256 tiles is the usual case; 1024x1024 pixels of 16384 unique tiles,
// beyond every target's limit, the worst.
BENCHMARK(BM_converter)
    ->ArgNames({"script", "side", "pool"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {2048}, {256}})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1024}, {0}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
