// Cost of cutting a sprite sheet into hardware sprites: a 1024x1024 sheet
// of 32x32 frames (1024 frames) cut with each target's sprite sizes, and
// converted whole by each shipped converter with sprites=32x32. Counters
// give the sprites and tiles of the cut beside those of a fixed grid cut,
// also for a sheet of 48x48 frames (441 frames, the sheet's last 16 pixels
// unused), where the larger sprite sizes have something to choose.
//
//   build-release/bench/bench_sprites --benchmark_filter=cut

#include "lua/init.h"
#include "lua/legacy.h"
#include "png/picture.h"
#include "sprites/cut.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Frames are laid out only where a whole frame fits inside this side, so any remainder at the
// right and bottom edges stays blank.
constexpr uint32_t sheet_side = 1024;

// Frames like a game's characters: one to four overlapping ellipses of
// random colours on a transparent background, with a few holes.
std::shared_ptr<picture> make_sheet(uint32_t frame_side)
{
    auto shared = std::make_shared<picture>();
    picture& img = *shared;
    img.width = img.height = sheet_side;
    img.bit_depth = 4;
    img.num_palette = 16;
    img.palette.assign(48, 128);
    // The trailing () zero-fills the pixels, so everything outside the ellipses is index 0, which
    // BM_cut treats as transparent.
    img.pixels.reset(new uint8_t[size_t(sheet_side) * sheet_side]());
    // The fixed seed makes the sheet the same on every run, so counters from different size sets
    // describe the same frames.
    std::mt19937 rng(7);
    // The loop condition visits only whole frames: with 48-pixel frames fy stops at 960, giving 21
    // frames a side.
    for (uint32_t fy = 0; fy + frame_side <= sheet_side; fy += frame_side)
        for (uint32_t fx = 0; fx + frame_side <= sheet_side; fx += frame_side) {
            const unsigned blobs = 1 + rng() % 4;
            for (unsigned b = 0; b < blobs; ++b) {
                // A centre near an edge lets the ellipse run past the frame; only pixels inside
                // the frame are drawn, so it is clipped rather than spilling into a neighbour.
                const double cx = rng() % frame_side, cy = rng() % frame_side;
                // The radii scale with the frame: for 32-pixel frames rx is 2 to 11 and ry 2 to
                // 13, and for 48 they are 2 to 16 and 2 to 19.
                const double rx = 2 + rng() % (frame_side * 5 / 16),
                             ry = 2 + rng() % (frame_side * 3 / 8);
                // Colours run from 1 to 15 and are never 0, so every blob pixel is opaque.
                const uint8_t colour = uint8_t(1 + rng() % 15);
                for (uint32_t y = 0; y < frame_side; ++y)
                    for (uint32_t x = 0; x < frame_side; ++x) {
                        // x and y are converted to double before cx is subtracted, so pixels left
                        // of or above the centre give negative offsets instead of wrapping.
                        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
                        if (dx * dx + dy * dy <= 1)
                            img.pixels[size_t(fy + y) * sheet_side + fx + x] = colour;
                    }
            }
            // The holes are opaque pixels set back to 0, but a hole can also land on a pixel that
            // is already transparent.
            for (int hole = 0; hole < 3; ++hole)
                img.pixels[size_t(fy + rng() % frame_side) * sheet_side + fx + rng() % frame_side] =
                    0;
        }
    return shared;
}

// Holds a label, the sprite sizes allowed, and the tile side that BM_cut passes on as
// rules.tile_side.
struct size_set {
    const char* name;
    std::vector<piece_size> sizes;
    uint32_t side;
};

// Builds every width-by-height pair, looping over widths in the outer loop: ({16, 32}, {16, 32,
// 64}) gives 6 sizes.
std::vector<piece_size> every(std::initializer_list<uint32_t> widths,
                              std::initializer_list<uint32_t> heights)
{
    std::vector<piece_size> sizes;
    for (uint32_t w : widths)
        for (uint32_t h : heights)
            sizes.push_back({w, h});
    return sizes;
}

// The entries are indexed by the first benchmark argument, so CreateDenseRange(0, 6) must cover
// exactly these 7.
const size_set size_sets[] = {
    {"8x8 (SMS, GB, NES)", {{8, 8}}, 8},
    {"8x16 (SMS, GB, NES)", {{8, 16}}, 8},
    {"SNES 8x8+16x16", {{8, 8}, {16, 16}}, 8},
    {"SNES 16x16+32x32", {{16, 16}, {32, 32}}, 8},
    {"Mega Drive", every({8, 16, 24, 32}, {8, 16, 24, 32}), 8},
    {"GBA",
     {{8, 8},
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
      {32, 64}},
     8},
    {"PC Engine", every({16, 32}, {16, 32, 64}), 16},
};

void BM_cut(benchmark::State& state)
{
    const size_set& set = size_sets[state.range(0)];
    const uint32_t frame_side = uint32_t(state.range(1));
    state.SetLabel(set.name);
    const std::shared_ptr<picture> sheet = make_sheet(frame_side);
    cut_rules rules;
    rules.sizes = set.sizes;
    rules.tile_side = set.side;
    // The mask is built once, outside the timed loop; cut_frame reads each frame through it with a
    // row stride of sheet_side.
    std::vector<uint8_t> opaque(size_t(sheet_side) * sheet_side);
    for (size_t i = 0; i < opaque.size(); ++i)
        opaque[i] = sheet->pixels[i] != 0;
    uint64_t sprites = 0, tiles = 0, inexact = 0;
    for (auto _ : state) {
        // The totals are reset at the start of each iteration, so they count one pass over the
        // sheet and not the sum of all passes.
        sprites = tiles = inexact = 0;
        for (uint32_t fy = 0; fy + frame_side <= sheet_side; fy += frame_side)
            for (uint32_t fx = 0; fx + frame_side <= sheet_side; fx += frame_side) {
                const frame_cut cut = cut_frame(opaque.data() + size_t(fy) * sheet_side + fx,
                                                sheet_side, frame_side, frame_side, rules);
                sprites += cut.pieces.size();
                tiles += cut.tiles;
                inexact += !cut.exact;
            }
    }
    // The grid cut runs once, untimed, and only supplies the comparison counters.
    uint64_t grid_sprites = 0, grid_tiles = 0;
    for (uint32_t fy = 0; fy + frame_side <= sheet_side; fy += frame_side)
        for (uint32_t fx = 0; fx + frame_side <= sheet_side; fx += frame_side) {
            const frame_cut grid = grid_cut(opaque.data() + size_t(fy) * sheet_side + fx,
                                            sheet_side, frame_side, frame_side, rules);
            grid_sprites += grid.pieces.size();
            grid_tiles += grid.tiles;
        }
    state.counters["sprites"] = double(sprites);
    state.counters["tiles"] = double(tiles);
    state.counters["grid_sprites"] = double(grid_sprites);
    state.counters["grid_tiles"] = double(grid_tiles);
    state.counters["inexact_frames"] = double(inexact);
}
// 7 size sets times 2 frame sides makes 14 runs.
BENCHMARK(BM_cut)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {32, 48}})
    ->Unit(benchmark::kMillisecond);

// The order must match BM_sheet's DenseRange(0, 7), which indexes all 8 entries.
const char* const scripts[] = {"sms.lua",  "gamegear.lua", "gameboy.lua",  "nes.lua",
                               "snes.lua", "gba.lua",      "pcengine.lua", "megadrive-bin.lua"};

// The whole conversion, in-process as the driver runs it: cut, merge,
// encode and write the binary files.
void BM_sheet(benchmark::State& state)
{
    const std::string script = scripts[state.range(0)];
    state.SetLabel(script);
    // The static sheet is built once and shared by all 8 runs; its 32x32 frames match the sprites
    // option the script is given.
    static const std::shared_ptr<picture> sheet = make_sheet(32);
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("tilvert-sprites-" + std::to_string(getpid()));
    std::filesystem::create_directories(out);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    register_functions(L);
    publish_picture(L, sheet);
    // Frames past the hardware's limits warn on every iteration.
    const std::string setup = "options = { format = 'bin', sprites = '32x32' } "
                              "io.stderr = io.open('/dev/null', 'w') dofile('" TILVERT_SOURCE_DIR
                              "/converters/" +
                              script + "')";
    // If the setup chunk fails, the run is skipped before the loop, because convert may never have
    // been defined.
    if (luaL_dostring(L, setup.c_str()) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // Each iteration calls convert with the same output prefix, so it overwrites the previous
    // iteration's files instead of piling them up.
    for (auto _ : state) {
        lua_getglobal(L, "convert");
        lua_pushstring(L, (out / "sheet").c_str());
        lua_pushstring(L, "sheet");
        // On a script error the run is marked skipped and the loop ends, but the state is still
        // closed and the directory removed below.
        if (lua_pcall(L, 2, 0, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    lua_close(L);
    std::filesystem::remove_all(out);
}
BENCHMARK(BM_sheet)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
