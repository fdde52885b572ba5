#pragma once
// Palettes pinned by the user, read from the files pixel editors write.

#include <cstdint>
#include <string>
#include <vector>

// The colours of the palette file at `path`, in order, as 0xRRGGBB. By its
// extension (any case): .png (a paletted PNG's palette), .gpl (GIMP), .pal
// (JASC), .act (Adobe), .hex (one RRGGBB a line). Throws
// std::runtime_error naming the file and, where it applies, the line.
std::vector<uint32_t> read_palette_file(const std::string& path);
