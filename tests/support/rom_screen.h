#pragma once
// Shared by the ROM tests (test_roms*.cpp): building an example ROM of
// examples/rom/, running it in an emulator core, and comparing the frame
// with the screen that the picture must give, exactly, through each core's
// colour mapping.
//
// mGBA and Gambatte hand over RGB565 frames whose 6-bit green is the 5-bit
// value doubled (g6 = g5 << 1); bsnes-mercury hands over XRGB8888. The
// frontend widens 5 and 6 bits to 8 by repeating their top bits.

#include "libretro_frontend.h"
#include "png_writer.h"
#include "run.h"

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using rgb = std::array<uint8_t, 3>;

uint8_t widen5(unsigned v);
uint8_t widen6(unsigned v);

// The mappings from the hardware's colour to the frame's RGB888. `hw` holds
// 5-bit channels, or a DMG shade in hw[0].
rgb rgb565_doubled_green(rgb hw);
rgb xrgb8888_widened(rgb hw);
// A DMG shade as a core's grey palette has it, in 15-bit greys.
std::function<rgb(rgb)> dmg_greys(std::array<uint8_t, 4> greys);

// A palette entry at 5 bits a channel: the top bits, as the converters cut.
rgb top5(const png_picture& p, int entry);
// The DMG shade of a palette entry as the converter gives it, in hw[0]: its
// grey level (299 R + 587 G + 114 B) / 1000, 0 white to 3 black.
rgb dmg_shade(const png_picture& p, int entry);

// `count` colours, told apart at 5 bits a channel, as palette bytes.
std::vector<uint8_t> distinct_colours(size_t count, std::mt19937& rng);

// A libretro core and how it shows the hardware's colours.
struct core {
    std::string name = {}; // the file in LIBRETRO_CORE_DIR is NAME_libretro.so
    core_options options = {};
    std::function<rgb(rgb)> shown = {};
    unsigned x_scale = 1; // frame pixels per screen pixel across
};

// The cores that run the Game Boy and Game Boy Advance ROMs, with the
// options that make their colours exact: Gambatte's colour correction and
// colourisation off; DMG shades 0-3 as the greys 31, 20, 10, 0 on Gambatte
// and 31, 21, 10, 0 on mGBA's "Grayscale" palette.
core mgba();
core mgba_dmg();
core gambatte_cgb();
core gambatte_dmg();

// The ROMs show the picture within 8 frames (Gambatte, the slowest, shows
// the switched-off LCD's white frames first); 30 leave a margin.
constexpr int rom_frames = 30;

// Runs examples/rom/DIR/build.sh on `picture` into `out`, with converter
// options and NAME=value settings for the script besides TILVERT.
run_result build_rom(const std::string& dir, const std::string& picture, const std::string& out,
                     const std::vector<std::string>& options = {},
                     const std::vector<std::string>& env = {});

// The last of `frames` frames that the core NAME shows of `rom`; throws
// std::runtime_error with the reason when it does not run.
rgb_frame core_frame(const std::string& name, const std::string& rom, int frames,
                     const core_options& options = {});

// Where the screen stands in a frame of frame_width x frame_height: its
// top-left pixel at (x0, y0), each screen pixel as sx x sy frame pixels.
struct screen_layout {
    unsigned frame_width = 0, frame_height = 0;
    unsigned x0 = 0, y0 = 0, sx = 1, sy = 1;
};

// A screen pixel: the picture's palette index (for the report) and the
// colour that the frame must hold.
struct expected_pixel {
    int index = 0;
    rgb colour = {};
};

// The differences between `frame` and the width x height screen pixels
// that `expected` gives: a frame of another size, or the first few pixels
// that differ; empty when there are none. A frame that differs is kept as
// the PPM file `keep_as` in the working folder, unless that is empty.
std::string compare_screen(const rgb_frame& frame, const screen_layout& layout, unsigned width,
                           unsigned height,
                           const std::function<expected_pixel(unsigned x, unsigned y)>& expected,
                           const std::string& keep_as = "");

// Runs `rom` in core `c` and compares its frame as compare_screen does; a
// core that does not run is a difference too.
std::string core_shows(const core& c, const std::string& rom, const screen_layout& layout,
                       unsigned width, unsigned height,
                       const std::function<expected_pixel(unsigned x, unsigned y)>& expected,
                       const std::string& keep_as);
