#pragma once
// What both PNG readers accept and how they settle alpha, kept in one place
// so that they load and refuse the same files.

#include <cstdint>

// Alpha at or above this draws a pixel opaque; below, transparent.
constexpr uint8_t half_alpha = 128;

// Longer sides are refused: libpng's default limit, set explicitly, so that a
// hostile header is refused before anything large is allocated.
constexpr uint32_t max_png_side = 1000000;

// Ancillary chunks that libpng knows and loading never uses, each name followed
// by a NUL as libpng takes them. Both readers skip them unread: a tiny file
// whose text chunk claims a gigabyte would otherwise cost a gigabyte.
inline constexpr char skipped_png_chunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
    "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int skipped_png_chunk_count = 18;

// Pictures of more pixels than this are refused before anything is allocated.
constexpr uint64_t max_pixels = uint64_t(1) << 30;
