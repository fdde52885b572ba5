#pragma once

#include <string>

// The first argument of convert: the path with everything from its last '.' on removed.
std::string cut_extension(const std::string& path);

// The second argument of convert: the last component of `path`, with '/' and
// '\' as separators and a leading drive designator skipped.
std::string last_component(const std::string& path);
