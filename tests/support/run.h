#pragma once
// Runs the program (or any command) as a child process and captures its streams.

#include <cstdint>
#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal number
    // The child's peak resident memory as the kernel counts it; that includes
    // the pages it shared with the test at the fork, a few MiB.
    long peak_rss_kib = 0;
};

run_result run_command(const std::vector<std::string>& argv, const std::string& cwd = "",
                       const std::vector<std::string>& extra_env = {});

// Runs build/tilvert with `args` (the arguments after the program name).
run_result run_tilvert(const std::vector<std::string>& args, const std::string& cwd = "");

// Whether peak_rss_kib tells the program's own needs: valgrind and the
// sanitizers multiply them.
bool memory_is_measured();

// What any run may take: 64 MiB beyond a byte for each pixel of its picture.
constexpr long memory_bound_kib(uint64_t pixels)
{
    return 64 * 1024 + long(pixels / 1024);
}

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// A fresh directory, removed with its content when the object goes.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};
