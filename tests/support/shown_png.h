#pragma once
// Reads back a picture the program wrote (a preview, a sheet) as the colours
// it shows, whether written paletted or as RGB.

#include <cstdint>
#include <string>
#include <vector>

// Red, green, blue per pixel, row by row; empty when the file does not load.
std::vector<uint8_t> read_shown_rgb(const std::string& path, uint32_t* width, uint32_t* height);
