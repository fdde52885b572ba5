#pragma once
// Every fixed text the program writes, and every way it ends early. The
// layers below return results and warnings as values; these turn them into
// what the user sees, on the streams the program has always used.

#include "lua/state.h"
#include "png/load.h"

#include <string>
#include <vector>

// The usage text on standard output; status 1.
[[noreturn]] void exit_with_usage();

// The built-in converters, one a line, on standard output; status 1.
[[noreturn]] void exit_with_converter_list(const std::vector<std::string>& names);

// These write one line on standard output, without a newline, and end with status 1.
[[noreturn]] void exit_no_script_state();
[[noreturn]] void exit_script_not_loaded(const char* path);
[[noreturn]] void exit_builtin_not_loaded(const std::string& chunk_name, int status);
[[noreturn]] void exit_bad_option(const char* argument);

// The line an error in help or convert has always given on standard error.
void report_script_error(const call_result& result);

// Writes warnings on standard error as they arise.
warning_sink warnings_to_stderr();

// What a command-line user has always seen for a picture that did not load,
// after libpng's warnings; a file that cannot be opened ends the run.
void report_load_failure(const load_result& result, const char* path);

// Why the picture could not be prepared for the palettes declaration.
void report_picture_errors(const char* path, const std::vector<std::string>& errors);

// The last resort when memory ran out outside the engine.
void report_out_of_memory();
