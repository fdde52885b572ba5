/*
 * Builds the English messages for a failed palette packing: the packer's own error text, the lines
 * for a picture's areas, and those for a palette pinned from a file. Helpers in the anonymous
 * namespace format an area's size, a colour in hex and a pixel place, so every message names these
 * the same way. Each function only joins strings and keeps no state.
 */
#include "palette/pack_errors.h"

namespace {

std::string area_name(uint32_t side)
{
    // Areas are square, so one number names both sides: a side of 16 gives "16x16".
    return std::to_string(side) + "x" + std::to_string(side);
}

std::string colour_name(uint32_t rgb)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "#";
    // Shifts 20 down to 0 give six hex digits, most significant first: 0x12ab34 gives "#12ab34".
    // Bits above the low 24 are dropped.
    for (int shift = 20; shift >= 0; shift -= 4)
        text += digits[rgb >> shift & 15];
    return text;
}

std::string place(area_corner corner)
{
    return "x " + std::to_string(corner.x) + ", y " + std::to_string(corner.y);
}

} // namespace

std::string oversized_sets_error(size_t count, int usable)
{
    // Picks singular or plural: a count of 1 gives "1 area has", and 3 gives "3 areas have".
    return std::to_string(count) + " area" + (count == 1 ? " has" : "s have") +
           " more colours than a palette line holds (" + std::to_string(usable) + ")";
}

std::string too_many_lines_error(int lower_bound, int found, int lines)
{
    const std::string has = std::to_string(lines);
    std::string message;
    if (lower_bound > lines && found == lower_bound)
        message = "the colours need " + std::to_string(found) + " palette lines";
    else if (lower_bound > lines)
        message = "the colours need at least " + std::to_string(lower_bound) + " palette lines";
    else
        message = "no way to fit the colours in " + has + " palette lines was found";
    // A found of 0 means no packing was found, so no count is shown.
    if (found > 0 && found != lower_bound)
        message += " (the best packing found takes " + std::to_string(found) + ")";
    return message + "; the hardware has " + has;
}

std::vector<std::string> picture_packing_errors(const pack_result& packed,
                                                const std::vector<area_corner>& corners,
                                                const palette_structure& structure)
{
    std::vector<std::string> errors;
    // Expects corners to hold an entry for each of packed.oversized, since corners[i] is read
    // without a check.
    if (packed.kind == pack_error::set_too_large) {
        // With colour 0 kept transparent, one slot of each line cannot take an area's colours.
        const int usable =
            structure.transparent_zero ? structure.line_colours - 1 : structure.line_colours;
        for (size_t i = 0; i < packed.oversized.size(); ++i)
            errors.push_back(
                "the " + area_name(structure.area) + " area at " + place(corners[i]) + " has " +
                std::to_string(packed.oversized[i].colours) + " colours; a palette line holds " +
                std::to_string(usable) +
                (structure.transparent_zero ? " besides the transparent colour 0" : ""));
        // Only the listed areas get a line of their own; the others are counted in one closing
        // line.
        if (packed.oversized_count > packed.oversized.size())
            errors.push_back("and " +
                             std::to_string(packed.oversized_count - packed.oversized.size()) +
                             " more areas with too many colours");
    } else if (packed.kind == pack_error::too_many_lines) {
        // Only the lower bound is proven; the packing found is an upper one.
        const int lines = structure.lines - structure.first_line;
        const std::string have = structure.first_line > 0
                                     ? std::to_string(lines) + " are left from line " +
                                           std::to_string(structure.first_line)
                                     : "the hardware has " + std::to_string(lines);
        std::string text =
            packed.lower_bound > lines
                ? "the picture needs at least " + std::to_string(packed.lower_bound) +
                      " palette lines"
                : "no packing into " + std::to_string(lines) + " palette lines was found";
        if (packed.lines_found > 0)
            text += " (the best found takes " + std::to_string(packed.lines_found) + ")";
        errors.push_back(text + "; " + have);
    } else {
        // Any other kind passes the packer's own message through unchanged.
        errors.push_back(packed.error);
    }
    return errors;
}

std::string colour_in_no_line_error(uint32_t rgb, uint32_t x, uint32_t y, const std::string& file)
{
    return "colour " + colour_name(rgb) + " at " + place({x, y}) + " is in no line of " + file;
}

std::string area_in_no_line_error(uint32_t side, area_corner corner, const std::string& file)
{
    return "the " + area_name(side) + " area at " + place(corner) +
           " has colours that no single line of " + file + " holds";
}

std::string more_unpinned_areas_error(size_t count)
{
    // The count is the number of such areas beyond those already listed.
    return "and " + std::to_string(count) + " more areas whose colours the palette does not hold";
}
