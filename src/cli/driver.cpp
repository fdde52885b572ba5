#include "cli/driver.h"

#include "cli/messages.h"
#include "cli/path_name.h"
#include "lua/state.h"
#include "png/load.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Loads the converter that the first argument names, without running it.
// A console= name that no built-in holds loads nothing.
void load_converter(script_state* state, const char* converter)
{
    static const char console_prefix[] = "console=";
    const size_t prefix_length = sizeof console_prefix - 1;
    if (std::strncmp(converter, console_prefix, prefix_length) != 0) {
        if (load_converter_file(state, converter).result != converter_load::outcome::loaded)
            exit_script_not_loaded(converter);
        return;
    }

    const char* name = converter + prefix_length;
    if (std::strcmp(name, "help") == 0)
        exit_with_converter_list(builtin_converter_names());
    converter_load load = load_builtin_converter(state, name);
    if (load.result == converter_load::outcome::failed)
        exit_builtin_not_loaded(load.chunk_name, load.status);
}

// Every argument between the converter and the picture is key=value; the key
// ends at the first '='.
std::vector<std::pair<std::string, std::string>> read_options(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> options;
    for (int i = 1; i < argc - 1; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (!equals)
            exit_bad_option(argv[i]);
        options.emplace_back(std::string(argv[i], size_t(equals - argv[i])), equals + 1);
    }
    return options;
}

} // namespace

int tilvert(int argc, char** argv)
{
    if (argc < 1)
        exit_with_usage();

    // The ways out through exit(), and a picture that does not load, leave
    // the state open: nothing the script holds is collected. It stays
    // reachable until the process ends.
    static script_state* state;
    state = new_script_state(warnings_to_stderr());
    if (!state)
        exit_no_script_state();
    load_converter(state, argv[0]);

    if (argc == 1)
        exit_with_usage();

    std::vector<std::pair<std::string, std::string>> options = read_options(argc, argv);
    open_libraries(state);
    set_options(state, options);
    run_converter_chunk(state);

    const char* last = argv[argc - 1];
    if (std::strcmp(last, "help") == 0) {
        call_result result = call_help(state);
        if (!result.ok)
            report_script_error(result);
        close_script_state(state);
        return result.ok ? 0 : 1;
    }

    // A script that declares its palettes takes pictures of any colour type.
    load_result loaded = load_png(last, declares_palettes(state));
    report_load_failure(loaded, last);
    if (!loaded.pic)
        return 1;
    std::vector<std::string> errors = prepare_picture(state, loaded, last);
    report_picture_errors(last, errors);
    if (!errors.empty())
        return 1;

    std::string filename = cut_extension(last);
    std::string name = last_component(filename);
    call_result result =
        call_convert(state, std::shared_ptr<picture>(std::move(loaded.pic)), filename, name);
    if (!result.ok)
        report_script_error(result);
    close_script_state(state);
    return result.ok ? 0 : 1;
}
