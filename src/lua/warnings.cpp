#include "lua/warnings.h"

namespace {

// Out of the engine's reach: a script can rewrite anything inside it.
warning_sink current_sink;

} // namespace

void set_warning_sink(const warning_sink& sink)
{
    current_sink = sink;
}

void warn_png(const std::vector<std::string>& warnings)
{
    if (current_sink.png_warnings && !warnings.empty())
        current_sink.png_warnings(warnings);
}

void warn_partial_alpha(const char* path, const load_result& result)
{
    if (current_sink.partial_alpha)
        current_sink.partial_alpha(path, result);
}
