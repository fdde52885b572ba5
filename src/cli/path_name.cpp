#include "cli/path_name.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

namespace {

// Byte offsets where each character of `path` starts, read in the user's
// default encoding, so that no byte inside a multi-byte character is taken
// for a separator. A byte that is no valid character counts as one character.
std::vector<size_t> character_starts(const std::string& path)
{
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = current ? current : "C";
    std::setlocale(LC_CTYPE, "");

    std::vector<size_t> starts;
    std::mbstate_t state{};
    size_t pos = 0;
    while (pos < path.size()) {
        starts.push_back(pos);
        size_t n = std::mbrlen(path.data() + pos, path.size() - pos, &state);
        if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            n = 1;
            state = std::mbstate_t{};
        }
        pos += n;
    }

    std::setlocale(LC_CTYPE, saved.c_str());
    return starts;
}

} // namespace

std::string cut_extension(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string last_component(const std::string& path)
{
    if (path.empty())
        return ".";

    std::vector<size_t> starts = character_starts(path);
    auto char_text = [&](size_t i) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : path.size();
        return std::string_view(path).substr(starts[i], end - starts[i]);
    };
    auto is_separator = [&](size_t i) {
        std::string_view c = char_text(i);
        return c == "/" || c == "\\";
    };

    size_t first = 0;
    if (starts.size() >= 2 && char_text(1) == ":") {
        first = 2;
        if (starts.size() == 2)
            return ".";
    }

    size_t last = starts.size(); // one past the last character kept
    while (last > first && is_separator(last - 1))
        --last;
    if (last == first)
        return "/";

    size_t begin = first;
    for (size_t i = last; i > first; --i) {
        if (is_separator(i - 1)) {
            begin = i;
            break;
        }
    }
    size_t end = last < starts.size() ? starts[last] : path.size();
    return path.substr(starts[begin], end - starts[begin]);
}
