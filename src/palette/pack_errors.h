#pragma once
// Every sentence that tells the user why colours did not go into palette
// lines, built here only: pack_palettes's own, and those of a picture, which
// name its areas by their place.

#include "palette/assign.h"
#include "palette/pack.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// pack_result::error for `count` sets of more colours than `usable`.
std::string oversized_sets_error(size_t count, int usable);

// pack_result::error when no packing into `lines` lines was found: proven
// impossible when lower_bound is above `lines`; `found` is a packing's line
// count without that limit, or 0.
std::string too_many_lines_error(int lower_bound, int found, int lines);

// The top left corner of an area of a picture, in pixels.
struct area_corner {
    uint32_t x = 0, y = 0;
};

// The lines for a picture whose packing failed, its areas being
// structure.area pixels square; `corners` has the place of each of
// packed.oversized.
std::vector<std::string> picture_packing_errors(const pack_result& packed,
                                                const std::vector<area_corner>& corners,
                                                const palette_structure& structure);

// For a palette pinned from `file`: a colour that no line holds, at its
// first pixel in an area; else an area whose colours no single line holds
// together; and the count of such areas past those listed.
std::string colour_in_no_line_error(uint32_t rgb, uint32_t x, uint32_t y, const std::string& file);
std::string area_in_no_line_error(uint32_t side, area_corner corner, const std::string& file);
std::string more_unpinned_areas_error(size_t count);
