#pragma once
// A headless libretro frontend: loads an emulator core (a .so) with dlopen,
// runs a game for a number of frames and keeps the last video frame as
// RGB888. No audio, no input (every button released), no saves.
//
// The tests call capture_frame(), which runs the core in a child process
// (tests/support/libretro_runner.cpp, built without the sanitizers): a core
// keeps global state from one game to the next, leaks what LSan would
// report, and is not the program under test, so it never shares a process
// with a test. Frames with 5- or 6-bit channels are widened to 8 bits by
// repeating their top bits.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct rgb_frame {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb; // 3 bytes per pixel, row by row

    std::array<uint8_t, 3> at(unsigned x, unsigned y) const
    {
        const uint8_t* p = &rgb.at((size_t(y) * width + x) * 3);
        return {p[0], p[1], p[2]};
    }
};

// Core options by key (for example {"gambatte_gb_colorization", "disabled"}).
// A key that the core does not declare, or a value it does not list, is an
// error: a typo must not leave the core on its default.
using core_options = std::map<std::string, std::string>;

// One core in this process. libretro's callbacks carry no context, so only
// one libretro_core may exist at a time. Every failure throws
// std::runtime_error with the reason (and the core's log, where it said
// something).
class libretro_core {
  public:
    libretro_core(const std::string& core_path, const core_options& options = {});
    ~libretro_core();
    libretro_core(const libretro_core&) = delete;
    libretro_core& operator=(const libretro_core&) = delete;

    // Loads the game from memory, with its path too for cores that need one.
    void load_game(const std::string& rom_path);
    void run_frames(int count);
    const rgb_frame& frame() const;
    // What the core logged, one message a line.
    std::string log() const;

    struct state;

  private:
    void open(const std::string& core_path, const core_options& options);
    std::unique_ptr<state> state_;
};

// Runs `rom_path` in the core for `frames` frames in a child process and
// returns the last frame; throws std::runtime_error with the reason when the
// core cannot be loaded, rejects the game or shows nothing.
rgb_frame capture_frame(const std::string& core_path, const std::string& rom_path, int frames,
                        const core_options& options = {});

// The frame as binary PPM (P6), the form the runner hands it over in.
std::string frame_to_ppm(const rgb_frame& frame);
rgb_frame frame_from_ppm(const std::string& ppm);
