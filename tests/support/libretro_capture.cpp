// capture_frame(): the libretro runner in a child process.

#include "libretro_frontend.h"
#include "run.h"

#include <stdexcept>

rgb_frame capture_frame(const std::string& core_path, const std::string& rom_path, int frames,
                        const core_options& options)
{
    temp_dir dir;
    const std::string out = dir.file("frame.ppm");
    std::vector<std::string> argv{LIBRETRO_RUNNER, core_path, rom_path, std::to_string(frames),
                                  out};
    for (const auto& [key, value] : options)
        argv.push_back(key + "=" + value);
    // The core is not the program under test: it runs without the test
    // launcher, where valgrind would take minutes per frame.
    const run_result run = run_command(argv);
    if (run.status != 0) {
        std::string reason = run.err.empty() ? run.out : run.err;
        throw std::runtime_error("the core did not run (status " + std::to_string(run.status) +
                                 "): " + reason);
    }
    return frame_from_ppm(read_file(out));
}
