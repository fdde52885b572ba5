#pragma once
// Warnings that arise while a script runs travel to whoever made the state,
// as values, the moment they arise: the script layer never prints.

#include "png/load.h"

#include <string>
#include <vector>

// Where warnings go; an empty slot drops them.
struct warning_sink {
    // libpng's warnings about a picture, in the order it raised them.
    void (*png_warnings)(const std::vector<std::string>& warnings) = nullptr;
    // A picture read for a palettes declaration has partly transparent pixels
    // (counted in `result`), which are cut at half_alpha.
    void (*partial_alpha)(const char* path, const load_result& result) = nullptr;
};

// Makes `sink` the receiver of every later warning; the default drops them.
void set_warning_sink(const warning_sink& sink);

void warn_png(const std::vector<std::string>& warnings);
void warn_partial_alpha(const char* path, const load_result& result);
