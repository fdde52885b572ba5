/*
 * Loads a libretro core with dlopen and drives it with no window, sound or input, collecting its
 * last video frame as packed RGB and its log as text. libretro callbacks carry no context
 * argument, so every callback reaches the running core's state through the single pointer
 * `current`. That pointer is why only one core may exist at a time. Calls must go in order: the
 * constructor (load library, bind symbols, check the API, create a directory, install callbacks,
 * init), then load_game(), then run_frames(), then frame(). state::close() undoes exactly the
 * steps that were done. Frames also convert to and from binary PPM.
 */
#include "libretro_frontend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// The part of the libretro API (version 1) that a headless frontend needs,
// declared here from the published ABI so that no SDK header is required.
namespace {

// Flag bit OR'd into environment commands that the API marks experimental.
constexpr unsigned experimental = 0x10000;
enum : unsigned {
    env_set_rotation = 1,
    env_get_can_dupe = 3,
    env_set_message = 6,
    env_set_performance_level = 8,
    env_get_system_directory = 9,
    env_set_pixel_format = 10,
    env_set_input_descriptors = 11,
    env_set_disk_control_interface = 13,
    env_get_variable = 15,
    env_set_variables = 16,
    env_get_variable_update = 17,
    env_set_support_no_game = 18,
    env_get_libretro_path = 19,
    env_get_log_interface = 27,
    env_get_core_assets_directory = 30,
    env_get_save_directory = 31,
    env_set_system_av_info = 32,
    env_set_subsystem_info = 34,
    env_set_controller_info = 35,
    env_set_memory_maps = 36 | experimental,
    env_set_geometry = 37,
    env_get_language = 39,
    env_set_support_achievements = 42 | experimental,
    env_set_serialization_quirks = 44,
    env_get_audio_video_enable = 47 | experimental,
    env_get_input_bitmasks = 51 | experimental,
    env_set_core_options_display = 55,
    env_set_message_ext = 60,
};

// Codes a core passes with env_set_pixel_format. The state starts at 0RGB1555 until the core picks
// another.
enum : int { pixel_0rgb1555 = 0, pixel_xrgb8888 = 1, pixel_rgb565 = 2 };

// Used in both directions. Declarations arrive as an array ended by a null key; queries get their
// value filled in by the frontend.
struct retro_variable {
    const char* key;
    const char* value;
};

struct retro_message {
    const char* msg;
    unsigned frames;
};

// Both the path and the loaded bytes are given, and meta is left null.
struct retro_game_info {
    const char* path;
    const void* data;
    size_t size;
    const char* meta;
};

struct retro_system_info {
    const char* library_name;
    const char* library_version;
    const char* valid_extensions;
    bool need_fullpath;
    bool block_extract;
};

// The core fills this in, so its layout must match the ABI exactly.
struct retro_system_av_info {
    unsigned base_width, base_height, max_width, max_height;
    float aspect_ratio;
    double fps, sample_rate;
};

using log_printf_t = void (*)(int level, const char* fmt, ...);
struct retro_log_callback {
    log_printf_t log;
};

using environment_t = bool (*)(unsigned cmd, void* data);
using video_refresh_t = void (*)(const void* data, unsigned width, unsigned height, size_t pitch);
using audio_sample_t = void (*)(int16_t left, int16_t right);
using audio_sample_batch_t = size_t (*)(const int16_t* data, size_t frames);
using input_poll_t = void (*)();
using input_state_t = int16_t (*)(unsigned port, unsigned device, unsigned index, unsigned id);

// 5 and 6 bits to 8 by repeating the top bits, as frontends do.
uint8_t expand5(unsigned v)
{
    // For example, 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, so full and zero levels
    // map to 255 and 0.
    return uint8_t((v << 3) | (v >> 2));
}
uint8_t expand6(unsigned v)
{
    // For example, 63 becomes 252 | 3 = 255.
    return uint8_t((v << 2) | (v >> 4));
}

} // namespace

// Everything one loaded core needs. The class holds it through state_, and the callbacks reach it
// through `current`.
struct libretro_core::state {
    std::string core_path;
    void* handle = nullptr;
    core_options options;
    // Keys the core declared, each with its allowed values, the default first.
    std::map<std::string, std::vector<std::string>> declared;
    // The core receives pointers into this string, so it must not change until close().
    std::string directory; // system and save directory, empty, removed at the end
    int pixel_format = pixel_0rgb1555;
    rgb_frame frame;
    bool got_frame = false;
    std::string log;
    // Kept here rather than in load_game()'s locals, so the data and path pointers handed to the
    // core outlive that call.
    std::vector<uint8_t> rom;
    std::string rom_path;
    // These two flags let close() call unload and deinit only if load and init succeeded.
    bool initialised = false;
    bool loaded = false;

    // Filled in by bind() from the core's exported symbols; all are null until open() runs.
    void (*set_environment)(environment_t) = nullptr;
    void (*set_video_refresh)(video_refresh_t) = nullptr;
    void (*set_audio_sample)(audio_sample_t) = nullptr;
    void (*set_audio_sample_batch)(audio_sample_batch_t) = nullptr;
    void (*set_input_poll)(input_poll_t) = nullptr;
    void (*set_input_state)(input_state_t) = nullptr;
    void (*init)() = nullptr;
    void (*deinit)() = nullptr;
    unsigned (*api_version)() = nullptr;
    void (*get_system_info)(retro_system_info*) = nullptr;
    void (*get_system_av_info)(retro_system_av_info*) = nullptr;
    bool (*load_game)(const retro_game_info*) = nullptr;
    void (*unload_game)() = nullptr;
    void (*run)() = nullptr;

    // Unloads, shuts the core down and unloads the library, as far as
    // they were done.
    void close();

    // Adds whatever the core has logged so far, which often explains why it failed.
    [[noreturn]] void fail(const std::string& reason) const
    {
        std::string text = core_path + ": " + reason;
        if (!log.empty())
            text += "\ncore log:\n" + log;
        throw std::runtime_error(text);
    }

    // F is the function pointer type of the member. A null result from dlsym means the symbol is
    // absent, and fail() throws, so open() stops at the first missing entry point.
    template <class F> void bind(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(handle, name));
        if (!function)
            fail(std::string("not a libretro core: no symbol ") + name);
    }
};

namespace {

// Set by open() and cleared by close(). The constructor refuses to start while it is set.
libretro_core::state* current = nullptr;

void log_message(int level, const char* fmt, ...)
{
    // Levels 0..3 get names; any other level is labelled "log".
    static const char* const levels[] = {"debug", "info", "warn", "error"};
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    // Messages longer than the buffer are truncated by vsnprintf rather than overflowing.
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    std::string text = std::string(level >= 0 && level < 4 ? levels[level] : "log") + ": " + buffer;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    current->log += text;
}

// "Description; first|second|third": the first value is the default.
std::vector<std::string> listed_values(const char* declaration)
{
    std::vector<std::string> values;
    const char* list = std::strchr(declaration, ';');
    // With no ';' there is no value list, so the key has no default to answer with.
    if (!list)
        return values;
    std::string rest(list + 1);
    rest.erase(0, rest.find_first_not_of(' '));
    std::istringstream in(rest);
    for (std::string value; std::getline(in, value, '|');)
        values.push_back(value);
    return values;
}

// Returns true for commands handled or accepted, and false for the rest.
bool environment(unsigned cmd, void* data)
{
    libretro_core::state& s = *current;
    switch (cmd) {
    // Lets the core send null frames for repeats, which video_refresh() skips.
    case env_get_can_dupe: *static_cast<bool*>(data) = true; return true;
    case env_set_pixel_format: {
        const int format = *static_cast<const int*>(data);
        // Returning false leaves the previous format in place.
        if (format != pixel_0rgb1555 && format != pixel_xrgb8888 && format != pixel_rgb565)
            return false;
        s.pixel_format = format;
        // Indexed by the format code, which the check above restricts to 0..2.
        static const char* const names[] = {"0RGB1555", "XRGB8888", "RGB565"};
        s.log += std::string("frontend: pixel format ") + names[format] + "\n";
        return true;
    }
    case env_get_system_directory:
    case env_get_save_directory:
    case env_get_core_assets_directory:
        *static_cast<const char**>(data) = s.directory.c_str();
        return true;
    case env_get_libretro_path: *static_cast<const char**>(data) = s.core_path.c_str(); return true;
    case env_set_variables:
        // Redeclaring a key replaces its list.
        for (auto* v = static_cast<const retro_variable*>(data); v->key; ++v)
            s.declared[v->key] = listed_values(v->value);
        return true;
    case env_get_variable: {
        // A frontend always has a value: the one asked for, else the
        // default. (Some cores compare the value without checking.)
        auto* v = static_cast<retro_variable*>(data);
        // A requested option is answered even if the key is not declared yet; load_game() checks
        // keys and values against the declarations later.
        auto chosen = s.options.find(v->key);
        auto declared = s.declared.find(v->key);
        if (chosen != s.options.end())
            v->value = chosen->second.c_str();
        else if (declared != s.declared.end() && !declared->second.empty())
            v->value = declared->second.front().c_str();
        else
            v->value = nullptr;
        return v->value != nullptr;
    }
    // Options never change during a run.
    case env_get_variable_update: *static_cast<bool*>(data) = false; return true;
    case env_get_log_interface:
        static_cast<retro_log_callback*>(data)->log = log_message;
        return true;
    case env_set_message:
        s.log += std::string("message: ") + static_cast<const retro_message*>(data)->msg + "\n";
        return true;
    case env_set_message_ext:
        // The string pointer is the struct's first member, so it is read through a pointer to it.
        s.log += std::string("message: ") + *static_cast<const char* const*>(data) + "\n";
        return true;
    case env_get_language: *static_cast<unsigned*>(data) = 0; return true; // English
    case env_get_audio_video_enable: *static_cast<int*>(data) = 3; return true;
    // Claims support without writing anything; input_state() reports nothing pressed anyway.
    case env_get_input_bitmasks: return true;
    // Announcements that a headless run has no use for.
    case env_set_rotation:
    case env_set_performance_level:
    case env_set_input_descriptors:
    case env_set_disk_control_interface:
    case env_set_support_no_game:
    case env_set_system_av_info:
    case env_set_subsystem_info:
    case env_set_controller_info:
    case env_set_memory_maps:
    case env_set_geometry:
    case env_set_support_achievements:
    case env_set_serialization_quirks:
    case env_set_core_options_display: return true;
    // Commands not listed fall here.
    default: return false; // unsupported: the core falls back on its defaults
    }
}

void video_refresh(const void* data, unsigned width, unsigned height, size_t pitch)
{
    // No data: the frame repeats the last one; (void*)-1: a hardware frame.
    if (!data || data == reinterpret_cast<const void*>(-1))
        return;
    libretro_core::state& s = *current;
    rgb_frame& f = s.frame;
    f.width = width;
    f.height = height;
    // Each call overwrites the frame, so after a run it holds the last frame shown. pitch is the
    // row stride in bytes and may exceed width times pixel size.
    f.rgb.resize(size_t(width) * height * 3);
    uint8_t* out = f.rgb.data();
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(data) + y * pitch;
        for (unsigned x = 0; x < width; ++x, out += 3) {
            if (s.pixel_format == pixel_xrgb8888) {
                uint32_t v;
                // memcpy reads the pixel whatever the row's alignment. The value is read in host
                // byte order.
                std::memcpy(&v, row + x * 4, 4);
                out[0] = uint8_t(v >> 16), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v);
            } else {
                uint16_t v;
                std::memcpy(&v, row + x * 2, 2);
                if (s.pixel_format == pixel_rgb565) {
                    // For example, 0xF800 gives red 31 → 255, with green and blue 0.
                    out[0] = expand5(v >> 11), out[1] = expand6((v >> 5) & 63);
                    out[2] = expand5(v & 31);
                } else {
                    // Bit 15 is ignored; each 5-bit field widens like RGB565's red and blue.
                    out[0] = expand5((v >> 10) & 31), out[1] = expand5((v >> 5) & 31);
                    out[2] = expand5(v & 31);
                }
            }
        }
    }
    // Never reset, so a frame from an earlier run_frames() call still counts.
    s.got_frame = true;
}

// Sound is discarded and no buttons are pressed. The batch callback reports every frame as
// consumed.
void audio_sample(int16_t, int16_t) {}
size_t audio_sample_batch(const int16_t*, size_t frames)
{
    return frames;
}
void input_poll() {}
int16_t input_state(unsigned, unsigned, unsigned, unsigned)
{
    return 0;
}

} // namespace

// Order matters: the game is unloaded before deinit, and both before dlclose, because the function
// pointers point into the library. Flags, the handle and the directory are cleared, so a second
// call does nothing.
void libretro_core::state::close()
{
    if (loaded)
        unload_game();
    if (initialised)
        deinit();
    loaded = initialised = false;
    if (handle)
        dlclose(handle);
    handle = nullptr;
    if (!directory.empty()) {
        std::error_code ignored;
        // The error code keeps removal failures from throwing, since this runs in the destructor.
        std::filesystem::remove_all(directory, ignored);
        directory.clear();
    }
    if (current == this)
        current = nullptr;
}

libretro_core::libretro_core(const std::string& core_path, const core_options& options)
    : state_(std::make_unique<state>())
{
    // Checked before anything is opened, so the running core's state is left untouched.
    if (current)
        throw std::runtime_error("only one libretro core can run in a process at a time");
    try {
        open(core_path, options);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the partial work is undone
        // here before rethrowing.
        state_->close();
        throw;
    }
}

void libretro_core::open(const std::string& core_path, const core_options& options)
{
    state& s = *state_;
    s.core_path = core_path;
    s.options = options;
    // RTLD_NOW makes a core with unresolved dependencies fail here rather than mid-run. RTLD_LOCAL
    // keeps the core's symbols out of the global namespace.
    s.handle = dlopen(core_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.handle)
        s.fail(std::string("cannot load the core: ") + dlerror());
    s.bind(s.set_environment, "retro_set_environment");
    s.bind(s.set_video_refresh, "retro_set_video_refresh");
    s.bind(s.set_audio_sample, "retro_set_audio_sample");
    s.bind(s.set_audio_sample_batch, "retro_set_audio_sample_batch");
    s.bind(s.set_input_poll, "retro_set_input_poll");
    s.bind(s.set_input_state, "retro_set_input_state");
    s.bind(s.init, "retro_init");
    s.bind(s.deinit, "retro_deinit");
    s.bind(s.api_version, "retro_api_version");
    s.bind(s.get_system_info, "retro_get_system_info");
    s.bind(s.get_system_av_info, "retro_get_system_av_info");
    s.bind(s.load_game, "retro_load_game");
    s.bind(s.unload_game, "retro_unload_game");
    s.bind(s.run, "retro_run");
    if (s.api_version() != 1)
        s.fail("libretro API version " + std::to_string(s.api_version()) + ", expected 1");

    // mkdtemp replaces the X's in place with a unique name and creates the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "libretro-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        s.fail("cannot create a system directory");
    s.directory = pattern;

    // Set before any callback is installed, since a core may call environment() from
    // set_environment() or init().
    current = &s;
    s.set_environment(environment);
    s.set_video_refresh(video_refresh);
    s.set_audio_sample(audio_sample);
    s.set_audio_sample_batch(audio_sample_batch);
    s.set_input_poll(input_poll);
    s.set_input_state(input_state);
    s.init();
    // Marked only after init() returns, so close() calls deinit only for an initialised core.
    s.initialised = true;
}

libretro_core::~libretro_core()
{
    state_->close();
}

void libretro_core::load_game(const std::string& rom_path)
{
    state& s = *state_;
    std::ifstream in(rom_path, std::ios::binary);
    if (!in)
        s.fail("cannot read the game " + rom_path);
    // Reads the whole file in binary.
    s.rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s.rom_path = rom_path;
    const retro_game_info game{s.rom_path.c_str(), s.rom.data(), s.rom.size(), nullptr};
    // On rejection, loaded stays false, so close() does not unload a game that was never loaded.
    if (!s.load_game(&game))
        s.fail("the core rejected the game " + rom_path);
    s.loaded = true;
    // Frontends ask for the geometry after loading; some cores choose their
    // pixel format only then.
    retro_system_av_info av{};
    // The result is not used; the call matters only for its effect on the core.
    s.get_system_av_info(&av);
    // Every core declares its options by now.
    for (const auto& [key, value] : s.options) {
        auto found = s.declared.find(key);
        std::string known;
        // An unknown key fails and lists every declared key; a known key with an unlisted value
        // fails and lists its allowed values. For example, region=PAL against {auto, NTSC} reports
        // "has no value PAL; it has: auto NTSC".
        if (found == s.declared.end()) {
            for (const auto& declared : s.declared)
                known += " " + declared.first;
            s.fail("the core has no option " + key + "; it has:" + known);
        }
        if (std::find(found->second.begin(), found->second.end(), value) == found->second.end()) {
            for (const std::string& listed : found->second)
                known += " " + listed;
            s.fail("the core's option " + key + " has no value " + value + "; it has:" + known);
        }
    }
}

void libretro_core::run_frames(int count)
{
    state& s = *state_;
    if (!s.loaded)
        s.fail("no game loaded");
    // Each run() emulates one frame, and video_refresh() may capture it.
    for (int i = 0; i < count; ++i)
        s.run();
    // With count 0 this passes only if an earlier call already got a frame.
    if (!s.got_frame)
        s.fail("the core showed no frame in " + std::to_string(count) + " frames");
}

const rgb_frame& libretro_core::frame() const
{
    // Empty until a frame arrives; the reference stays valid as long as the core does, and the
    // next run overwrites what it points to.
    return state_->frame;
}

std::string libretro_core::log() const
{
    return state_->log;
}

std::string frame_to_ppm(const rgb_frame& frame)
{
    // Binary PPM: a header, then raw RGB bytes. A 2x1 frame gives "P6\n2 1\n255\n" followed by 6
    // bytes.
    std::string ppm =
        "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    ppm.append(frame.rgb.begin(), frame.rgb.end());
    return ppm;
}

rgb_frame frame_from_ppm(const std::string& ppm)
{
    std::istringstream in(ppm);
    std::string magic;
    unsigned maxval = 0;
    rgb_frame frame;
    in >> magic >> frame.width >> frame.height >> maxval;
    // Skips the single whitespace byte after maxval that frame_to_ppm() writes. Comments and other
    // header forms are not read.
    in.get();
    const size_t size = size_t(frame.width) * frame.height * 3;
    // The bytes after the header must be exactly width x height x 3. The !in test comes first, so
    // tellg() is used only on a good stream.
    if (!in || magic != "P6" || maxval != 255 || ppm.size() - size_t(in.tellg()) != size)
        throw std::runtime_error("not a frame: bad PPM");
    // The pixels are the last size bytes of the text.
    frame.rgb.assign(ppm.end() - std::ptrdiff_t(size), ppm.end());
    return frame;
}
