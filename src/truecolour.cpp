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

namespace {

// The picture's areas, map order, and the colours of each at hardware
// precision in order of appearance; for each such colour the first 8-bit
// colour met, which a built palette then holds.
struct area_grid {
    uint32_t side, across, down;
    std::vector<colour_set> sets;
    std::unordered_map<uint32_t, uint32_t> shown_as;

    size_t count() const { return sets.size(); }
    uint32_t x(size_t k) const { return uint32_t(k % across) * side; }
    uint32_t y(size_t k) const { return uint32_t(k / across) * side; }
};

// The colour a pixel of a paletted picture stands for: transparent where its
// colour bits are 0 and colour 0 is transparent.
bool indexed_colour(const picture& pic, size_t i, const palette_structure& structure, uint32_t* rgb)
{
    const uint8_t index = pic.pixels[i];
    if (structure.transparent_zero && index % structure.line_colours == 0)
        return false;
    const size_t at = size_t(index) * 3;
    *rgb = at + 2 < pic.palette.size()
               ? uint32_t(pic.palette[at]) << 16 | uint32_t(pic.palette[at + 1]) << 8 |
                     pic.palette[at + 2]
               : 0;
    return true;
}

bool colour_at(const picture& pic, uint32_t x, uint32_t y, const palette_structure& structure,
               uint32_t* rgb)
{
    const size_t i = size_t(y) * pic.width + x;
    return pic.rgba ? packed_colour(pic.rgba.get() + i * 4, structure, rgb)
                    : indexed_colour(pic, i, structure, rgb);
}

template <class Visit> void for_area(const picture& pic, const area_grid& grid, size_t k, Visit&& visit)
{
    const uint32_t x0 = grid.x(k), y0 = grid.y(k);
    for (uint32_t y = y0; y < std::min(y0 + grid.side, pic.height); ++y)
        for (uint32_t x = x0; x < std::min(x0 + grid.side, pic.width); ++x)
            visit(x, y);
}

area_grid make_grid(const picture& pic, const palette_structure& structure, const colour_keys& keys)
{
    area_grid grid;
    grid.side = structure.area;
    grid.across = (pic.width + grid.side - 1) / grid.side;
    grid.down = (pic.height + grid.side - 1) / grid.side;
    grid.sets.resize(size_t(grid.across) * grid.down);
    for (size_t k = 0; k < grid.count(); ++k) {
        std::vector<uint32_t>& colours = grid.sets[k].colours;
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            if (!colour_at(pic, x, y, structure, &rgb))
                return;
            const uint32_t key = keys.at(rgb);
            grid.shown_as.emplace(key, rgb);
            if (std::find(colours.begin(), colours.end(), key) == colours.end())
                colours.push_back(key);
        });
    }
    return grid;
}

bool holds(const std::unordered_map<uint32_t, int>& line, const colour_set& set)
{
    return std::all_of(set.colours.begin(), set.colours.end(),
                       [&](uint32_t key) { return line.count(key) != 0; });
}

// Gives every pixel its index: each area takes the first line that holds its
// colours (`first_line_of`), or a later one that lets it repeat an earlier
// tile, so that repeats still merge. `slots` maps each line's colours to
// their slots. Then installs `palette` (3 bytes per entry).
void apply_lines(picture& pic, const palette_structure& structure, const colour_keys& keys,
                 const area_grid& grid, const std::vector<std::unordered_map<uint32_t, int>>& slots,
                 const std::vector<int>& first_line_of, std::vector<uint8_t> palette)
{
    const int cpl = structure.line_colours;
    std::unique_ptr<uint8_t[]> indices(new uint8_t[size_t(pic.width) * pic.height]);
    std::set<std::string> seen_tiles;
    for (size_t k = 0; k < grid.count(); ++k) {
        auto area_tile = [&](int line) {
            std::string tile;
            for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
                uint32_t rgb;
                tile.push_back(colour_at(pic, x, y, structure, &rgb)
                                   ? char(slots[size_t(line)].at(keys.at(rgb)))
                                   : '\0');
            });
            return tile;
        };
        int line = first_line_of[k];
        const bool square = grid.x(k) + grid.side <= pic.width && grid.y(k) + grid.side <= pic.height;
        if (square && !slots.empty()) {
            for (size_t candidate = 0; candidate < slots.size(); ++candidate) {
                if (int(candidate) != line && holds(slots[candidate], grid.sets[k]) &&
                    seen_tiles.count(canonical(area_tile(int(candidate)), grid.side, structure.flips))) {
                    line = int(candidate);
                    break;
                }
            }
            seen_tiles.insert(canonical(area_tile(line), grid.side, structure.flips));
        }
        const int base = (structure.first_line + line) * cpl;
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            const int slot = !slots.empty() && colour_at(pic, x, y, structure, &rgb)
                                 ? slots[size_t(line)].at(keys.at(rgb))
                                 : 0;
            indices[size_t(y) * pic.width + x] = uint8_t(base + slot);
        });
    }
    pic.pixels = std::move(indices);
    pic.palette = std::move(palette);
    pic.num_palette = int(pic.palette.size() / 3);
    pic.bit_depth = 8;
    pic.rgba.reset();
}

std::string check_structure(const palette_structure& structure)
{
    const int lines = structure.lines - structure.first_line;
    if (structure.area < 1 || structure.area > 256 || structure.line_colours < 2 ||
        structure.line_colours > 256 || lines < 1 || structure.first_line < 0 ||
        structure.lines * structure.line_colours > 256)
        return "the palette structure needs 1 or more lines of 2 or more colours, at most 256 "
               "colours in all (palette_base leaves " +
               std::to_string(lines) + " lines)";
    return {};
}

std::string colour_name(uint32_t rgb)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (int shift = 20; shift >= 0; shift -= 4)
        text += digits[rgb >> shift & 15];
    return text;
}

} // namespace

std::vector<uint32_t> picture_colours(const picture& pic, const palette_structure& structure)
{
    std::vector<bool> seen(size_t(1) << 24);
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x) {
            uint32_t rgb;
            if (colour_at(pic, x, y, structure, &rgb))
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
    if (std::string problem = check_structure(structure); !problem.empty()) {
        report.errors.push_back(problem);
        return report;
    }
    const int lines = structure.lines - structure.first_line;
    const int cpl = structure.line_colours;
    const uint32_t a = structure.area;
    const area_grid grid = make_grid(pic, structure, keys);

    pack_limits limits;
    limits.lines = lines;
    limits.colours_per_line = cpl;
    limits.usable = structure.transparent_zero ? cpl - 1 : cpl;
    const pack_result packed = pack_palettes(grid.sets, limits);
    if (!packed.ok) {
        if (packed.kind == pack_error::set_too_large) {
            for (const oversized_set& o : packed.oversized)
                report.errors.push_back(
                    "the " + area_name(a) + " area at x " + std::to_string(grid.x(o.set)) +
                    ", y " + std::to_string(grid.y(o.set)) + " has " +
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

    const int first_slot = structure.transparent_zero ? 1 : 0;
    std::vector<std::unordered_map<uint32_t, int>> slots(packed.lines.size());
    const int used = structure.first_line + int(packed.lines.size());
    std::vector<uint8_t> palette(size_t(std::max(used, 1)) * cpl * 3, 0);
    for (size_t l = 0; l < packed.lines.size(); ++l)
        for (size_t i = 0; i < packed.lines[l].size(); ++i) {
            slots[l][packed.lines[l][i]] = int(i) + first_slot;
            const uint32_t rgb = grid.shown_as.at(packed.lines[l][i]);
            const size_t entry = (size_t(structure.first_line) + l) * cpl + i + first_slot;
            palette[entry * 3] = uint8_t(rgb >> 16);
            palette[entry * 3 + 1] = uint8_t(rgb >> 8);
            palette[entry * 3 + 2] = uint8_t(rgb);
        }
    apply_lines(pic, structure, keys, grid, slots, packed.line_of_set, std::move(palette));
    report.ok = true;
    report.lines_used = int(packed.lines.size());
    report.optimal = packed.optimal;
    return report;
}

packing_report pin_picture(picture& pic, const palette_structure& structure,
                           const colour_keys& keys, const std::vector<uint32_t>& pinned,
                           const std::string& file)
{
    packing_report report;
    if (std::string problem = check_structure(structure); !problem.empty()) {
        report.errors.push_back(problem);
        return report;
    }
    const int cpl = structure.line_colours;
    const size_t lines = std::min(size_t(structure.lines - structure.first_line),
                                  (pinned.size() + size_t(cpl) - 1) / size_t(cpl));
    const int first_slot = structure.transparent_zero ? 1 : 0;
    // Each line's colours as given; the first slot holding a colour wins.
    std::vector<std::unordered_map<uint32_t, int>> slots(lines);
    std::vector<uint8_t> palette((size_t(structure.first_line) + lines) * cpl * 3, 0);
    for (size_t l = 0; l < lines; ++l)
        for (int slot = 0; slot < cpl && l * cpl + size_t(slot) < pinned.size(); ++slot) {
            const uint32_t rgb = pinned[l * cpl + size_t(slot)];
            if (slot >= first_slot)
                slots[l].emplace(keys.at(rgb), slot);
            const size_t entry = (size_t(structure.first_line) + l) * cpl + size_t(slot);
            palette[entry * 3] = uint8_t(rgb >> 16);
            palette[entry * 3 + 1] = uint8_t(rgb >> 8);
            palette[entry * 3 + 2] = uint8_t(rgb);
        }

    const area_grid grid = make_grid(pic, structure, keys);
    std::vector<int> first_line_of(grid.count(), 0);
    size_t failures = 0;
    for (size_t k = 0; k < grid.count(); ++k) {
        size_t line = 0;
        while (line < lines && !holds(slots[line], grid.sets[k]))
            ++line;
        if (line < lines) {
            first_line_of[k] = int(line);
            continue;
        }
        if (++failures > 10)
            continue;
        // Name a colour that no line holds, at its first pixel in the area,
        // else the area whose colours no single line holds together.
        std::string problem;
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            if (!problem.empty() || !colour_at(pic, x, y, structure, &rgb))
                return;
            const uint32_t key = keys.at(rgb);
            if (std::none_of(slots.begin(), slots.end(),
                             [&](const auto& l) { return l.count(key) != 0; }))
                problem = "colour " + colour_name(rgb) + " at x " + std::to_string(x) + ", y " +
                          std::to_string(y) + " is in no line of " + file;
        });
        if (problem.empty())
            problem = "the " + area_name(grid.side) + " area at x " + std::to_string(grid.x(k)) +
                      ", y " + std::to_string(grid.y(k)) +
                      " has colours that no single line of " + file + " holds";
        report.errors.push_back(problem);
    }
    if (failures > 10)
        report.errors.push_back("and " + std::to_string(failures - 10) +
                                " more areas whose colours the palette does not hold");
    if (failures > 0)
        return report;
    apply_lines(pic, structure, keys, grid, slots, first_line_of, std::move(palette));
    report.ok = true;
    report.lines_used = int(lines);
    return report;
}

packing_report shift_lines(picture& pic, const palette_structure& structure)
{
    packing_report report;
    const int cpl = structure.line_colours;
    const int shift = structure.first_line * cpl;
    const size_t count = size_t(pic.width) * pic.height;
    const uint8_t largest = count ? *std::max_element(pic.pixels.get(), pic.pixels.get() + count) : 0;
    if (structure.first_line < 0 || cpl < 1 || structure.first_line >= structure.lines ||
        largest + shift >= structure.lines * cpl || largest + shift > 255) {
        report.errors.push_back("palette_base " + std::to_string(structure.first_line) +
                                " moves index " + std::to_string(largest) + " past the " +
                                std::to_string(structure.lines) + " palette lines of " +
                                std::to_string(cpl) + " colours");
        return report;
    }
    for (size_t i = 0; i < count; ++i)
        pic.pixels[i] = uint8_t(pic.pixels[i] + shift);
    pic.palette.insert(pic.palette.begin(), size_t(shift) * 3, 0);
    pic.num_palette = int(pic.palette.size() / 3);
    report.ok = true;
    return report;
}
