// The Sega and PC Engine example ROMs (examples/rom/) seen on the console:
// each is built from a test picture with its build.sh, run in an emulator for
// a fixed number of frames, and the last frame is compared pixel for pixel
// with what the hardware shows for the picture. The Mega Drive (both
// converters), Master System and Game Gear run in Mednafen, which Debian
// packages without a libretro core for them; the PC Engine runs in the Beetle
// PCE Fast libretro core. Every emulator runs in a child process.

#include "consoles.h"
#include "rom_screen.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// How an emulator puts the screen into its frame: the screen's top-left pixel
// at (x0, y0), each screen pixel as sx x sy frame pixels, and each hardware
// level of a channel as one 8-bit value. This mapping is the only difference
// from the picture that the comparison allows.
struct screen_mapping {
    unsigned frame_width, frame_height;
    unsigned x0, y0, sx, sy;
    rgb (*expand)(const rgb& levels);
};

enum class emulator { mednafen, pce_fast };

struct target {
    std::string name;            // examples/rom/NAME/build.sh
    std::string rom_suffix;      // what build.sh writes
    int lines;                   // palette lines of 16 colours
    bool colour0_shows_entry0;   // colour 0 of every line is transparent: entry 0 shows
    unsigned max_cols, max_rows; // the screen, in 8x8 cells
    colour_rule levels;          // the converter's colour rule
    emulator runs_in;
    screen_mapping mapping;
};

std::ostream& operator<<(std::ostream& out, const target& t)
{
    return out << t.name;
}

// Levels and colours all stay within 0-255.
rgb per_channel(const rgb& c, int (*f)(int))
{
    return {uint8_t(f(c[0])), uint8_t(f(c[1])), uint8_t(f(c[2]))};
}

// Mednafen widens each console's levels to 8 bits by repeating them: the Mega
// Drive's 3 bits as the 4-bit 2v (34v), the Master System's 2 bits as 85v, the
// Game Gear's 4 bits as 17v.
rgb times34(const rgb& l)
{
    return per_channel(l, [](int v) { return 34 * v; });
}
rgb times85(const rgb& l)
{
    return per_channel(l, [](int v) { return 85 * v; });
}
rgb times17(const rgb& l)
{
    return per_channel(l, [](int v) { return 17 * v; });
}

// Beetle PCE Fast widens the VCE's 3 bits to 36v and hands RGB565 to the
// frontend, which widens the 5 and 6 bits back to 8 by repeating their top
// bits.
rgb times36_as_rgb565(const rgb& l)
{
    return {widen5(36 * l[0] >> 3), widen6(36 * l[1] >> 2), widen5(36 * l[2] >> 3)};
}

// Mednafen's Mega Drive frame is wide and tall enough for every mode: the
// 320x224 screen fills it, each pixel 4x2.
const screen_mapping mednafen_md = {1280, 448, 0, 0, 4, 2, times34};
// The frame holds the 192 lines in the middle of 240.
const screen_mapping mednafen_sms = {256, 240, 0, 24, 1, 1, times85};
const screen_mapping mednafen_gg = {160, 144, 0, 0, 1, 1, times17};
// The core's frame starts 8 lines above the ROM's 224.
const screen_mapping pce_fast = {256, 239, 0, 8, 1, 1, times36_as_rgb565};

// A ROM folder of examples/rom/ with its console's facts: palette lines,
// colour 0, and the colour rule.
target sega(const std::string& facts, const std::string& suffix, unsigned max_cols,
            unsigned max_rows, emulator runs_in, const screen_mapping& mapping)
{
    const console_facts& c = console(facts);
    return {c.converter, suffix,  c.lines, c.transparent_zero, max_cols, max_rows,
            c.colour,    runs_in, mapping};
}

const std::vector<target> targets = {
    sega("megadrive", ".md", 40, 28, emulator::mednafen, mednafen_md),
    sega("megadrive_bin", ".md", 40, 28, emulator::mednafen, mednafen_md),
    // Colour 0 is drawn; the sprite palette is the second line.
    sega("sms", ".sms", 32, 24, emulator::mednafen, mednafen_sms),
    sega("gamegear", ".gg", 20, 18, emulator::mednafen, mednafen_gg),
    // Colour 0 of every palette shows VCE entry $000.
    sega("pcengine", ".pce", 32, 28, emulator::pce_fast, pce_fast),
};

// Frames run before the capture: the ROMs show the picture after a few.
constexpr int frames_to_run = 60;

// --- Mednafen, headless -----------------------------------------------------
//
// SDL's dummy video driver gives Mednafen a window that nobody sees, and its
// QuickTime recorder (-qtrecord, PNG frames) writes every emulated frame to a
// file. Mednafen has no option to stop after N frames: the test watches the
// file and ends the emulator once frame N is complete.

// The complete PNG frames in a QuickTime file that may still be growing: the
// media data atom follows the file type atom, and holds one PNG per frame.
std::vector<std::string> movie_frames(const std::string& movie)
{
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(movie[at])) << 24 | uint32_t(uint8_t(movie[at + 1])) << 16 |
               uint32_t(uint8_t(movie[at + 2])) << 8 | uint32_t(uint8_t(movie[at + 3]));
    };
    std::vector<std::string> frames;
    size_t at = 0;
    while (at + 16 <= movie.size() && movie.compare(at + 4, 4, "mdat") != 0) {
        uint32_t size = be32(at);
        if (size < 8)
            return frames;
        at += size;
    }
    if (at + 16 > movie.size())
        return frames;
    size_t end = movie.size();
    uint64_t size = be32(at);
    size_t header = 8;
    if (size == 1) { // 64-bit size, 0 while recording
        size = uint64_t(be32(at + 8)) << 32 | be32(at + 12);
        header = 16;
    }
    if (size != 0)
        end = std::min<size_t>(end, at + size);
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    size_t frame = at + header;
    while (frame + 8 <= end && movie.compare(frame, 8, signature) == 0) {
        size_t chunk = frame + 8;
        bool complete = false;
        while (chunk + 12 <= end) {
            size_t next = chunk + 12 + be32(chunk);
            bool last = movie.compare(chunk + 4, 4, "IEND") == 0;
            chunk = next;
            if (last) {
                complete = chunk <= end;
                break;
            }
        }
        if (!complete)
            break;
        frames.push_back(movie.substr(frame, chunk - frame));
        frame = chunk;
    }
    return frames;
}

rgb_frame decode_png(const std::string& bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw std::runtime_error(std::string("a recorded frame is no PNG: ") + image.message);
    image.format = PNG_FORMAT_RGB;
    rgb_frame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, frame.rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("a recorded frame does not decode: ") + image.message);
    return frame;
}

// The environment with `changes` (NAME=value) in place of the same names.
std::vector<std::string> environment_with(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& c : changes)
            replaced = replaced || entry.compare(0, c.find('=') + 1, c, 0, c.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

rgb_frame mednafen_frame(const std::string& rom, int frames)
{
    const std::string mednafen = "/usr/games/mednafen";
    if (access(mednafen.c_str(), X_OK) != 0)
        throw std::runtime_error(mednafen + " is missing: run tools/install-deps.sh");
    temp_dir dir; // also Mednafen's home: its settings, and nothing of the user's
    const std::string movie = dir.file("frames.mov"), log = dir.file("log.txt");
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"sound", "0"},
        {"nothrottle", "1"}, // without sound, as fast as it can
        {"video.driver", "sdl"},
        {"cheats", "0"},
        {"qtrecord", movie},
        {"qtrecord.vcodec", "png"},
        // The recorder doubles small frames unless told not to.
        {"qtrecord.w_double_threshold", "0"},
        {"qtrecord.h_double_threshold", "0"},
    };
    std::vector<std::string> argv = {mednafen};
    for (const auto& [key, value] : settings) {
        argv.push_back("-" + key);
        argv.push_back(value);
    }
    argv.push_back(rom);
    std::vector<std::string> env = environment_with(
        {"MEDNAFEN_HOME=" + dir.path, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    std::vector<char*> args, envp;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }

    // Until frame `frames` is in the file, the emulator ends by itself, or a
    // minute passes (a wedged emulator must not hang the suite).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto recorded_so_far = [&] {
        return file_exists(movie) ? movie_frames(read_file(movie)) : std::vector<std::string>{};
    };
    std::vector<std::string> recorded;
    int status = 0;
    bool exited = false, ended_by_itself = false;
    while (true) {
        recorded = recorded_so_far();
        if (int(recorded.size()) >= frames)
            break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = ended_by_itself = true;
            recorded = recorded_so_far();
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && !exited; ++i) {
            exited = waitpid(pid, &status, WNOHANG) == pid;
            if (!exited)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    if (int(recorded.size()) < frames) {
        std::ostringstream reason;
        reason << "Mednafen recorded " << recorded.size() << " of " << frames << " frames ("
               << (ended_by_itself ? "it ended by itself" : "stopped after a minute")
               << "); its log:\n"
               << read_file(log);
        throw std::runtime_error(reason.str());
    }
    return decode_png(recorded[size_t(frames) - 1]);
}

rgb_frame run_rom(const target& t, const std::string& rom)
{
    if (t.runs_in == emulator::mednafen)
        return mednafen_frame(rom, frames_to_run);
    return core_frame("mednafen_pce_fast", rom, frames_to_run);
}

// --- Pictures ----------------------------------------------------------------

// Indices line x 16 + colour; each cell's pixels on one line, as every target
// here needs.
png_picture cells_picture(unsigned cols, unsigned rows, const std::vector<uint8_t>& palette)
{
    png_picture p;
    p.width = cols * 8;
    p.height = rows * 8;
    p.palette = palette;
    p.indices.assign(size_t(p.width) * p.height, 0);
    return p;
}

using tile = std::array<uint8_t, 64>;

void put_tile(png_picture& p, unsigned col, unsigned row, const tile& t, bool hflip, bool vflip)
{
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
            p.indices[size_t(row * 8 + y) * p.width + col * 8 + x] =
                t[(vflip ? 7 - y : y) * 8 + (hflip ? 7 - x : x)];
}

// Random colours and tiles: a few tiles on random lines, repeated across the
// picture as they are and mirrored every way, and one cell in five a tile of
// its own.
png_picture random_picture(const target& t, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> palette(size_t(t.lines) * 16 * 3);
    for (uint8_t& c : palette)
        c = uint8_t(random());
    auto random_tile = [&] {
        tile pixels;
        const unsigned line = random() % unsigned(t.lines);
        for (uint8_t& index : pixels)
            index = uint8_t(line * 16 + random() % 16);
        return pixels;
    };
    std::vector<tile> repeated;
    for (int i = 0; i < 6; ++i)
        repeated.push_back(random_tile());
    const unsigned cols = 4 + random() % (t.max_cols - 3), rows = 4 + random() % (t.max_rows - 3);
    png_picture p = cells_picture(cols, rows, palette);
    for (unsigned row = 0; row < rows; ++row)
        for (unsigned col = 0; col < cols; ++col) {
            const unsigned pick = random() % 5, flips = random() % 4;
            put_tile(p, col, row, pick == 0 ? random_tile() : repeated[random() % 6], flips & 1,
                     flips & 2);
        }
    return p;
}

// Every colour slot of every line: cell L of the first row is line L, its
// rows running through colours 0-7 and 8-15; the second row holds the same
// tiles mirrored. The colours step through the edges of each target's
// rounding so that every level of every channel shows.
png_picture every_colour_picture(const target& t)
{
    static const uint8_t edges[] = {0,   31,  32,  42,  43,  63,  64,  95,  96,  127, 128,
                                    159, 160, 191, 192, 212, 213, 223, 224, 239, 240, 255};
    const size_t e = sizeof edges;
    std::vector<uint8_t> palette;
    for (size_t i = 0; i < size_t(t.lines) * 16; ++i) {
        palette.push_back(edges[i % e]);
        palette.push_back(edges[(i * 5 + 3) % e]);
        palette.push_back(edges[(i * 7 + 11) % e]);
    }
    png_picture p = cells_picture(unsigned(t.lines), 2, palette);
    for (int line = 0; line < t.lines; ++line) {
        tile pixels;
        for (unsigned i = 0; i < 64; ++i)
            pixels[i] = uint8_t(line * 16 + i % 16);
        put_tile(p, unsigned(line), 0, pixels, false, false);
        put_tile(p, unsigned(line), 1, pixels, line % 2 == 0, line % 3 != 2);
    }
    return p;
}

// --- The comparison ------------------------------------------------------------

std::string builds_and_shows(const target& t, const png_picture& picture)
{
    temp_dir dir;
    write_png(dir.file("picture.png"), picture);
    const run_result built = build_rom(t.name, dir.file("picture.png"), dir.file("out"));
    if (built.status != 0)
        return "build.sh failed (status " + std::to_string(built.status) + "):\n" + built.out +
               built.err;
    const std::string rom = dir.file("out/picture" + t.rom_suffix);

    rgb_frame frame;
    try {
        frame = run_rom(t, rom);
    } catch (const std::exception& e) {
        return std::string("the emulator did not run: ") + e.what();
    }
    const screen_mapping& m = t.mapping;
    const screen_layout layout{m.frame_width, m.frame_height, m.x0, m.y0, m.sx, m.sy};
    return compare_screen(
        frame, layout, picture.width, picture.height, [&](unsigned x, unsigned y) {
            const int index = picture.indices[size_t(y) * picture.width + x];
            const int entry = t.colour0_shows_entry0 && index % 16 == 0 ? 0 : index;
            const uint8_t* c = &picture.palette[size_t(entry) * 3];
            return expected_pixel{index, m.expand({uint8_t(channel_level(t.levels, c[0])),
                                                   uint8_t(channel_level(t.levels, c[1])),
                                                   uint8_t(channel_level(t.levels, c[2]))})};
        });
}

class SegaRom : public testing::TestWithParam<target> {};

TEST_P(SegaRom, ShowsRandomPicturesWithMirroredRepeatsOnSeveralLines)
{
    for (unsigned seed : {1u, 2u}) {
        const png_picture picture = random_picture(GetParam(), seed);
        EXPECT_EQ(builds_and_shows(GetParam(), picture), "") << "seed " << seed;
    }
}

TEST_P(SegaRom, ShowsEveryPaletteLineAndColourSlot)
{
    EXPECT_EQ(builds_and_shows(GetParam(), every_colour_picture(GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, SegaRom, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<target>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The export Master System's BIOS starts only a ROM whose header checksum
// matches its bytes.
TEST(SegaRomHeader, MasterSystemChecksumCoversTheRom)
{
    temp_dir dir;
    write_png(dir.file("picture.png"), random_picture(targets[2], 3));
    const run_result built = build_rom("sms", dir.file("picture.png"), dir.file("out"));
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string rom = read_file(dir.file("out/picture.sms"));
    ASSERT_EQ(rom.size(), 0x8000u);
    EXPECT_EQ(rom.substr(0x7FF0, 8), "TMR SEGA");
    unsigned sum = 0;
    for (size_t i = 0; i < 0x7FF0; ++i)
        sum += uint8_t(rom[i]);
    EXPECT_EQ(uint8_t(rom[0x7FFA]) | uint8_t(rom[0x7FFB]) << 8, sum & 0xFFFF);
    EXPECT_EQ(uint8_t(rom[0x7FFF]), 0x4C); // export Master System, 32 KiB
}

} // namespace
