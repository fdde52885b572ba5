/*
 * Helpers for tests that build a ROM from a picture and check what an emulator shows: build_rom
 * runs an example's build script, core_frame runs a libretro core on the ROM, and compare_screen
 * checks the frame pixel by pixel. Each core pairs a name and options with a function from a
 * colour as the ROM stores it to the 8-bit colour the core draws.
 */
#include "rom_screen.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

uint8_t widen5(unsigned v)
{
    // Repeats the top bits below a 5-bit value: 31 gives 255 and 16 gives 132.
    return uint8_t((v << 3) | (v >> 2));
}

uint8_t widen6(unsigned v)
{
    return uint8_t((v << 2) | (v >> 4));
}

rgb rgb565_doubled_green(rgb hw)
{
    // Green is doubled to six bits before widening, so a green of 31 shows as 251 rather than 255.
    return {widen5(hw[0]), widen6(hw[1] << 1), widen5(hw[2])};
}

rgb xrgb8888_widened(rgb hw)
{
    return {widen5(hw[0]), widen5(hw[1]), widen5(hw[2])};
}

std::function<rgb(rgb)> dmg_greys(std::array<uint8_t, 4> greys)
{
    // hw[0] holds a 2-bit shade that picks a 5-bit grey; in mgba_dmg, shade 1 is 21 and shows as
    // (173, 170, 173).
    return [=](rgb hw) {
        const uint8_t g = greys.at(hw[0]);
        return rgb565_doubled_green({g, g, g});
    };
}

rgb top5(const png_picture& p, int entry)
{
    const uint8_t* c = &p.palette.at(size_t(entry) * 3);
    // Keeps the top five bits of each channel, so 200 becomes 25.
    return {uint8_t(c[0] >> 3), uint8_t(c[1] >> 3), uint8_t(c[2] >> 3)};
}

rgb dmg_shade(const png_picture& p, int entry)
{
    const uint8_t* c = &p.palette.at(size_t(entry) * 3);
    // Luma with 0.299/0.587/0.114 weights, cut into four bands with white as shade 0: (128, 64,
    // 200) gives grey 98 and shade 3 - 1 = 2. The shade sits in the red slot, where dmg_greys
    // reads it.
    const int grey = (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000;
    return {uint8_t(3 - grey * 4 / 256), 0, 0};
}

std::vector<uint8_t> distinct_colours(size_t count, std::mt19937& rng)
{
    std::vector<uint8_t> palette;
    std::set<int> seen;
    while (seen.size() < count) {
        const rgb c{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        // The key is the colour cut to five bits per channel, so no two accepted colours become
        // equal under top5.
        if (seen.insert((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3).second)
            palette.insert(palette.end(), c.begin(), c.end());
    }
    return palette;
}

core mgba()
{
    return {.name = "mgba", .shown = rgb565_doubled_green};
}

core mgba_dmg()
{
    return {.name = "mgba",
            .options = {{"mgba_gb_colors", "Grayscale"}},
            .shown = dmg_greys({31, 21, 10, 0})};
}

core gambatte_cgb()
{
    return {.name = "gambatte",
            .options = {{"gambatte_gbc_color_correction", "disabled"}},
            .shown = rgb565_doubled_green};
}

core gambatte_dmg()
{
    return {.name = "gambatte",
            .options = {{"gambatte_gb_colorization", "disabled"}},
            .shown = dmg_greys({31, 20, 10, 0})};
}

run_result build_rom(const std::string& dir, const std::string& picture, const std::string& out,
                     const std::vector<std::string>& options, const std::vector<std::string>& env)
{
    std::vector<std::string> argv{
        "/bin/sh", std::string(TILVERT_SOURCE_DIR) + "/examples/rom/" + dir + "/build.sh", picture,
        out};
    argv.insert(argv.end(), options.begin(), options.end());
    // TILVERT names the converter for the build script; the caller's settings follow it.
    std::vector<std::string> settings{std::string("TILVERT=") + TILVERT_EXE};
    settings.insert(settings.end(), env.begin(), env.end());
    return run_command(argv, "", settings);
}

rgb_frame core_frame(const std::string& name, const std::string& rom, int frames,
                     const core_options& options)
{
    return capture_frame(std::string(LIBRETRO_CORE_DIR) + "/" + name + "_libretro.so", rom, frames,
                         options);
}

namespace {

std::string hex(rgb c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
    return text;
}

} // namespace

std::string compare_screen(const rgb_frame& frame, const screen_layout& layout, unsigned width,
                           unsigned height,
                           const std::function<expected_pixel(unsigned x, unsigned y)>& expected,
                           const std::string& keep_as)
{
    std::ostringstream report;
    if (frame.width != layout.frame_width || frame.height != layout.frame_height) {
        report << "frame of " << frame.width << "x" << frame.height << ", expected "
               << layout.frame_width << "x" << layout.frame_height;
        return report.str();
    }
    size_t differ = 0;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const expected_pixel want = expected(x, y);
            // Each picture pixel covers an sx by sy block of frame pixels offset by (x0, y0), and
            // every frame pixel of that block is checked.
            for (unsigned j = 0; j < layout.sy; ++j)
                for (unsigned i = 0; i < layout.sx; ++i) {
                    const rgb got =
                        frame.at(layout.x0 + x * layout.sx + i, layout.y0 + y * layout.sy + j);
                    // Every difference is counted, but only the first eight are described; the
                    // cell is the 8x8 tile that holds the pixel.
                    if (got != want.colour && ++differ <= 8)
                        report << "  (" << x << ", " << y << ") of cell (" << x / 8 << ", " << y / 8
                               << "), index " << want.index << ": expected " << hex(want.colour)
                               << ", shown " << hex(got) << "\n";
                }
        }
    // An empty string means the screen matches.
    if (differ == 0)
        return "";
    std::string kept;
    if (!keep_as.empty()) {
        // The absolute path goes into the message so the kept frame can be found whatever
        // directory the test ran in.
        const std::string path = std::filesystem::absolute(keep_as).string();
        write_file(path, frame_to_ppm(frame));
        kept = " (frame kept in " + path + ")";
    }
    return std::to_string(differ) + " frame pixels differ over the " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels compared" + kept + "; the first:\n" + report.str();
}

std::string core_shows(const core& c, const std::string& rom, const screen_layout& layout,
                       unsigned width, unsigned height,
                       const std::function<expected_pixel(unsigned x, unsigned y)>& expected,
                       const std::string& keep_as)
{
    rgb_frame frame;
    try {
        frame = core_frame(c.name, rom, rom_frames, c.options);
    } catch (const std::exception& e) {
        // A core that fails to run is returned as a report string, like a mismatch, rather than
        // thrown.
        return std::string("the core did not run: ") + e.what();
    }
    return compare_screen(frame, layout, width, height, expected, keep_as);
}
