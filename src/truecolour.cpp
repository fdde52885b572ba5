#include "truecolour.h"

#include "mirror.h"
#include "palette_pack.h"

#include <algorithm>
#include <new>
#include <set>
#include <stdexcept>

namespace {

uint32_t rgb_of(const uint8_t* pixel)
{
    return uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
}

// The colour a pixel is packed as: its own, black for a transparent pixel
// where colour 0 is drawn, none (false) for one that shows through.
bool packed_colour(const uint8_t* pixel, const palette_structure& structure, uint32_t* rgb)
{
    if (pixel[3] == 0) {
        if (structure.transparent_zero)
            return false;
        *rgb = 0;
        return true;
    }
    *rgb = rgb_of(pixel);
    return true;
}

std::string area_name(uint32_t side)
{
    return std::to_string(side) + "x" + std::to_string(side);
}

// The tile as the merge sees it, the same for all its mirror images when the
// hardware flips tiles.
std::string canonical(const std::string& tile, size_t side, bool flips)
{
    if (!flips)
        return tile;
    std::string best = tile, copy(tile.size(), '\0');
    for (int type = 1; type < 4; ++type) {
        mirror(reinterpret_cast<const uint8_t*>(tile.data()), reinterpret_cast<uint8_t*>(copy.data()),
               side, type);
        best = std::min(best, copy);
    }
    return best;
}

} // namespace

std::vector<uint32_t> picture_colours(const picture& pic, const palette_structure& structure)
{
    std::vector<bool> seen(size_t(1) << 24);
    const size_t count = size_t(pic.width) * pic.height;
    for (size_t i = 0; i < count; ++i) {
        uint32_t rgb;
        if (packed_colour(pic.rgba.get() + i * 4, structure, &rgb))
            seen[rgb] = true;
    }
    std::vector<uint32_t> colours;
    for (uint32_t rgb = 0; rgb < seen.size(); ++rgb)
        if (seen[rgb])
            colours.push_back(rgb);
    return colours;
}

packing_report pack_picture(picture& pic, const palette_structure& structure,
                            const colour_keys& keys)
{
    packing_report report;
    const int lines = structure.lines - structure.first_line;
    const int cpl = structure.line_colours;
    if (structure.area < 1 || structure.area > 256 || cpl < 2 || cpl > 256 || lines < 1 ||
        structure.first_line < 0 || structure.lines * cpl > 256) {
        report.errors.push_back("the palette structure needs 1 or more lines of 2 or more "
                                "colours, at most 256 colours in all");
        return report;
    }
    const uint32_t a = structure.area;
    const uint32_t areas_x = (pic.width + a - 1) / a, areas_y = (pic.height + a - 1) / a;
    const size_t area_count = size_t(areas_x) * areas_y;
    const uint8_t* rgba = pic.rgba.get();
    auto pixel_at = [&](uint32_t x, uint32_t y) { return rgba + (size_t(y) * pic.width + x) * 4; };
    auto for_area = [&](size_t k, auto&& visit) {
        const uint32_t x0 = uint32_t(k % areas_x) * a, y0 = uint32_t(k / areas_x) * a;
        for (uint32_t y = y0; y < std::min(y0 + a, pic.height); ++y)
            for (uint32_t x = x0; x < std::min(x0 + a, pic.width); ++x)
                visit(x, y);
    };

    // Each area's hardware colours in order of appearance; the first 8-bit
    // colour met for each, which the palette then holds.
    std::vector<colour_set> sets(area_count);
    std::unordered_map<uint32_t, uint32_t> shown_as;
    for (size_t k = 0; k < area_count; ++k) {
        std::vector<uint32_t>& colours = sets[k].colours;
        for_area(k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            if (!packed_colour(pixel_at(x, y), structure, &rgb))
                return;
            const uint32_t key = keys.at(rgb);
            shown_as.emplace(key, rgb);
            if (std::find(colours.begin(), colours.end(), key) == colours.end())
                colours.push_back(key);
        });
    }

    pack_limits limits;
    limits.lines = lines;
    limits.colours_per_line = cpl;
    limits.usable = structure.transparent_zero ? cpl - 1 : cpl;
    const pack_result packed = pack_palettes(sets, limits);
    if (!packed.ok) {
        if (packed.kind == pack_error::set_too_large) {
            for (const oversized_set& o : packed.oversized)
                report.errors.push_back(
                    "the " + area_name(a) + " area at x " + std::to_string(o.set % areas_x * a) +
                    ", y " + std::to_string(o.set / areas_x * a) + " has " +
                    std::to_string(o.colours) + " colours; a palette line holds " +
                    std::to_string(limits.usable) +
                    (structure.transparent_zero ? " besides the transparent colour 0" : ""));
            if (packed.oversized_count > packed.oversized.size())
                report.errors.push_back(
                    "and " + std::to_string(packed.oversized_count - packed.oversized.size()) +
                    " more areas with too many colours");
        } else if (packed.kind == pack_error::too_many_lines) {
            const int needed = packed.lines_found > 0 ? packed.lines_found : packed.lower_bound;
            report.errors.push_back(
                "the picture needs " + std::string(packed.lines_found > 0 ? "" : "at least ") +
                std::to_string(needed) + " palette lines; " +
                (structure.first_line > 0
                     ? std::to_string(lines) + " are left from line " +
                           std::to_string(structure.first_line)
                     : "the hardware has " + std::to_string(lines)));
        } else {
            report.errors.push_back(packed.error);
        }
        return report;
    }

    // Slot of each colour in each line.
    const int first_slot = structure.transparent_zero ? 1 : 0;
    std::vector<std::unordered_map<uint32_t, int>> slots(packed.lines.size());
    for (size_t l = 0; l < packed.lines.size(); ++l)
        for (size_t i = 0; i < packed.lines[l].size(); ++i)
            slots[l][packed.lines[l][i]] = int(i) + first_slot;

    // Each area takes the first line that holds its colours, or a later one
    // that lets it repeat an earlier tile, so that repeats still merge.
    std::unique_ptr<uint8_t[]> indices(new uint8_t[size_t(pic.width) * pic.height]);
    const line_finder finder = make_line_finder(packed.lines);
    std::set<std::string> seen_tiles;
    for (size_t k = 0; k < area_count; ++k) {
        auto area_tile = [&](int line) {
            std::string tile;
            for_area(k, [&](uint32_t x, uint32_t y) {
                uint32_t rgb;
                tile.push_back(packed_colour(pixel_at(x, y), structure, &rgb)
                                   ? char(slots[size_t(line)].at(keys.at(rgb)))
                                   : '\0');
            });
            return tile;
        };
        int line = packed.line_of_set[k];
        const bool square = (k % areas_x + 1) * a <= pic.width && (k / areas_x + 1) * a <= pic.height;
        if (square && !packed.lines.empty()) {
            const std::vector<int> candidates = candidate_lines(finder, sets[k]);
            if (candidates.size() > 1) {
                for (int candidate : candidates) {
                    if (seen_tiles.count(canonical(area_tile(candidate), a, structure.flips))) {
                        line = candidate;
                        break;
                    }
                }
            }
            seen_tiles.insert(canonical(area_tile(line), a, structure.flips));
        }
        const int base = (structure.first_line + line) * cpl;
        for_area(k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            const int slot = packed_colour(pixel_at(x, y), structure, &rgb) && !packed.lines.empty()
                                 ? slots[size_t(line)].at(keys.at(rgb))
                                 : 0;
            indices[size_t(y) * pic.width + x] = uint8_t(base + slot);
        });
    }

    const int used = structure.first_line + int(packed.lines.size());
    std::vector<uint8_t> palette(size_t(std::max(used, 1)) * cpl * 3, 0);
    for (size_t l = 0; l < packed.lines.size(); ++l)
        for (size_t i = 0; i < packed.lines[l].size(); ++i) {
            const uint32_t rgb = shown_as.at(packed.lines[l][i]);
            const size_t entry = (size_t(structure.first_line) + l) * cpl + i + first_slot;
            palette[entry * 3] = uint8_t(rgb >> 16);
            palette[entry * 3 + 1] = uint8_t(rgb >> 8);
            palette[entry * 3 + 2] = uint8_t(rgb);
        }

    pic.pixels = std::move(indices);
    pic.palette = std::move(palette);
    pic.num_palette = int(pic.palette.size() / 3);
    pic.bit_depth = 8;
    pic.rgba.reset();
    report.ok = true;
    report.lines_used = int(packed.lines.size());
    report.optimal = packed.optimal;
    return report;
}
