#pragma once
// One run of a converter script, as the command line drives it: a new state,
// the converter loaded from a file or from the built-in ones, `options` set,
// the chunk run, and its help or convert called, protected. Results and
// errors come back as values; warnings go to the sink given at the start.
// Nothing here prints or ends the process.

#include "lua/warnings.h"
#include "png/load.h"
#include "png/picture.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct script_state;

// A new state with the engine's standard libraries open, whose warnings go
// to `sink`; null when the engine cannot make one.
script_state* new_script_state(const warning_sink& sink);

// Closes the state: the engine collects everything the script holds and
// closes the files it left open.
void close_script_state(script_state* state);

// The built-in converters' names, in the order they are listed.
std::vector<std::string> builtin_converter_names();

struct converter_load {
    enum class outcome {
        loaded,
        no_such_builtin, // nothing loaded: the run goes on with nothing to run
        failed,
    } result = outcome::loaded;
    // For a built-in that failed: its chunk name and the engine's status.
    std::string chunk_name;
    int status = 0;
};

// Loads the converter script at `path`, or the built-in converter `name`,
// without running it.
converter_load load_converter_file(script_state* state, const char* path);
converter_load load_builtin_converter(script_state* state, const std::string& name);

// Sets the global functions, the tilvert library and the helper modules.
void open_libraries(script_state* state);

// Sets the global `options` to these keys and values, in order: a later key
// replaces an earlier one.
void set_options(script_state* state,
                 const std::vector<std::pair<std::string, std::string>>& options);

// Runs the loaded converter's top level, which defines convert and help. Its
// errors are silent; with nothing loaded there is nothing to run.
void run_converter_chunk(script_state* state);

// Whether the converter declared its palettes: then a picture of any colour
// type may load, and prepare_picture prepares it.
bool declares_palettes(script_state* state);

// Prepares a loaded picture as the converter's palettes declaration asks.
// Returns the reasons it could not, one line each, or nothing when it is done.
std::vector<std::string> prepare_picture(script_state* state, load_result& result,
                                         const char* path);

// How a protected call of help or convert ended.
struct call_result {
    bool ok = true;
    // The error value as text; none when it is no string or number.
    std::optional<std::string> error;
};

call_result call_help(script_state* state);

// Publishes `pic` as img, calls convert(filename, name) and forgets the
// picture again.
call_result call_convert(script_state* state, std::shared_ptr<picture> pic,
                         const std::string& filename, const std::string& name);
