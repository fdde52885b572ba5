/*
 * Starts a command as a child process with fork and execve, reads its standard output and error
 * through two pipes until both close, then reaps it with wait4 for its exit status and peak
 * memory. run_tilvert puts an optional space-separated launcher before the program, and
 * memory_is_measured says when that peak tells the program's own needs. The file helpers and
 * temp_dir give each test a directory of its own, removed when it goes.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// Polls both pipes together, so the child never blocks on one full pipe while the other is being
// read; a read of 0 bytes or an error closes that end and sets its fd to -1, which poll then
// skips, and the loop ends once both are closed.
void drain(int out_fd, int err_fd, run_result& result)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            throw std::runtime_error("poll failed");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

run_result run_command(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& extra_env)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");

    // The argument pointers point into the caller's strings; the environment is the test's own
    // with extra_env appended. Both arrays are built before the fork, so the child has only system
    // calls left to make.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        env_strings.push_back(*e);
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // In the child, stdin comes from /dev/null so a command that reads input sees end of file, and
    // every pipe end is closed once duplicated. A failed chdir exits with 126 and a failed execve
    // with 127; execve does not search PATH, so argv[0] must be a path.
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // The parent must close its write ends, or drain would never see end of file and would wait
    // forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    drain(out_pipe[0], err_pipe[0], result);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.peak_rss_kib = usage.ru_maxrss;
    // A child killed by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run_result run_tilvert(const std::vector<std::string>& args, const std::string& cwd)
{
    // A launcher such as valgrind and its options; empty in ordinary builds.
    std::vector<std::string> argv;
    std::string launcher = TILVERT_TEST_LAUNCHER;
    // Splits the launcher at each space, skipping empty pieces: "valgrind  -q" gives "valgrind"
    // and "-q"; no quoting is understood.
    for (size_t start = 0; start < launcher.size();) {
        size_t end = launcher.find(' ', start);
        if (end == std::string::npos)
            end = launcher.size();
        if (end > start)
            argv.push_back(launcher.substr(start, end - start));
        start = end + 1;
    }
    argv.push_back(TILVERT_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, cwd);
}

bool memory_is_measured()
{
#ifdef TILVERT_TEST_SANITIZED
    return false;
#else
    return std::string(TILVERT_TEST_LAUNCHER).empty();
#endif
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path)
{
    // symlink_status makes a dangling symbolic link count as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tilvert-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer and creates that directory, so
    // pattern then holds its path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

temp_dir::~temp_dir()
{
    // Errors are ignored because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
