// Runs a game in a libretro core and writes its last frame as PPM:
//   libretro_runner CORE ROM FRAMES OUT.ppm [key=value ...]
// The key=value arguments are core options. A failure prints its reason on
// standard error and exits with status 1. capture_frame() runs this in a
// child process, so that a core never shares a process with a test.

#include "libretro_frontend.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: libretro_runner CORE ROM FRAMES OUT.ppm [key=value ...]\n");
        return 1;
    }
    // A core stuck in a loop ends the run rather than the test suite.
    alarm(120);
    try {
        core_options options;
        for (int i = 5; i < argc; ++i) {
            const std::string option = argv[i];
            const size_t eq = option.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("bad option " + option + ": expected key=value");
            options[option.substr(0, eq)] = option.substr(eq + 1);
        }
        libretro_core core(argv[1], options);
        core.load_game(argv[2]);
        core.run_frames(std::atoi(argv[3]));
        std::fputs(core.log().c_str(), stderr);
        std::ofstream out(argv[4], std::ios::binary);
        out << frame_to_ppm(core.frame());
        if (!out.flush())
            throw std::runtime_error(std::string("cannot write ") + argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
