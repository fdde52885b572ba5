/*
 * Prints the command line's messages. The fatal ones go to standard output through exit_with and
 * end the process with status 1; libpng warnings, load failures, picture errors and script errors
 * go to standard error, and those functions return. warnings_to_stderr hands two of the printing
 * functions to the loader as its warning callbacks, so load warnings reach standard error as they
 * happen.
 */
#include "cli/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Standard output, as the program has always written these: no program name,
// no newline.
[[noreturn]] __attribute__((format(printf, 1, 2))) void exit_with(const char* format, ...)
{
    // The format attribute lets the compiler check every caller's arguments against its format
    // string.
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::exit(1);
}

void print_png_warnings(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "libpng warning: %s\n", warning.c_str());
}

void print_partial_alpha(const char* path, const load_result& result)
{
    std::fprintf(stderr,
                 "warning: %s: %llu pixels are partly transparent (the first at x %u, y %u): "
                 "alpha 128 and above is drawn opaque, below 128 transparent\n",
                 path, static_cast<unsigned long long>(result.partial_alpha),
                 result.first_partial_x, result.first_partial_y);
}

} // namespace

void exit_with_usage()
{
    // puts adds its own newline, so the embedded one leaves a blank line after the usage line.
    std::puts("Usage: tilvert <script|console=value> [option=value] file ...\n");
    std::puts("Use console=help to get a list of embeded supported console");
    std::puts("Use console=\"consolename\" help to get a list of supported options");
    std::exit(1);
}

void exit_with_converter_list(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        std::puts(name.c_str());
    // Listing the built-in converters also ends with status 1, as usage does.
    std::exit(1);
}

void exit_no_script_state()
{
    exit_with("can't create lua state");
}

void exit_script_not_loaded(const char* path)
{
    exit_with("error loading script: %s", path);
}

void exit_builtin_not_loaded(const std::string& chunk_name, int status)
{
    exit_with("Error while loading embed script %s error: %d", chunk_name.c_str(), status);
}

void exit_bad_option(const char* argument)
{
    exit_with("bad option %s: expected key=value", argument);
}

void report_script_error(const call_result& result)
{
    // The engine's panic handler wrote this line before errors were caught.
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                 result.error ? result.error->c_str() : "(null)");
    std::fflush(stderr);
}

warning_sink warnings_to_stderr()
{
    warning_sink sink;
    sink.png_warnings = print_png_warnings;
    sink.partial_alpha = print_partial_alpha;
    return sink;
}

void report_load_failure(const load_result& result, const char* path)
{
    // Warnings are printed first and in every case, even when the picture loaded.
    print_png_warnings(result.warnings);
    // The command line has always been silent about a file that is not a PNG,
    // and has put the path only before these two texts.
    switch (result.failure) {
    case load_failure::none:
    case load_failure::not_png: break;
    // Only cannot_open ends the process, on standard output; the other failures are printed and
    // left to the caller.
    case load_failure::cannot_open: exit_with("%s: %s", path, describe(result).c_str());
    case load_failure::too_large:
        // too_large is prefixed with the path; the remaining failures print only their
        // description.
        std::fprintf(stderr, "%s: %s\n", path, describe(result).c_str());
        break;
    default: std::fprintf(stderr, "%s\n", describe(result).c_str()); break;
    }
}

void report_picture_errors(const char* path, const std::vector<std::string>& errors)
{
    for (const std::string& error : errors)
        std::fprintf(stderr, "%s: %s\n", path, error.c_str());
}

void report_out_of_memory()
{
    std::fputs("tilvert: out of memory\n", stderr);
}
