#include "truecolour.h"

#include "mirror.h"
#include "palette_pack.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_set>

namespace {

constexpr uint32_t unnumbered = std::numeric_limits<uint32_t>::max();
constexpr uint8_t no_slot = 0xff;

// Reads pixels as the packing sees them: the colour a pixel is packed as, or
// false for one that shows through. A truecolour pixel with alpha 0 shows
// through where colour 0 is transparent and is black elsewhere; a paletted
// pixel stands for its palette colour, colour 0 of each line showing through
// where it is transparent.
struct pixel_reader {
    const picture& pic;
    const palette_structure& structure;

    bool read(uint32_t x, uint32_t y, uint32_t* rgb) const
    {
        const size_t i = size_t(y) * pic.width + x;
        if (pic.rgba) {
            const uint8_t* pixel = pic.rgba.get() + i * 4;
            if (pixel[3] == 0) {
                *rgb = 0;
                return !structure.transparent_zero;
            }
            *rgb = uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
            return true;
        }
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
};

// Colours numbered by rank among a set of 24-bit colours: one bit per
// colour and a running count per word, so that numbering a pixel costs a
// popcount instead of a hash lookup.
struct colour_numbers {
    std::vector<uint64_t> bits = std::vector<uint64_t>(size_t(1) << 18);
    std::vector<uint32_t> before;

    void finish()
    {
        before.resize(bits.size());
        uint32_t count = 0;
        for (size_t w = 0; w < bits.size(); ++w) {
            before[w] = count;
            count += uint32_t(__builtin_popcountll(bits[w]));
        }
    }
    uint32_t of(uint32_t rgb) const
    {
        const uint64_t below = bits[rgb >> 6] & ((uint64_t(1) << (rgb & 63)) - 1);
        return before[rgb >> 6] + uint32_t(__builtin_popcountll(below));
    }
};

colour_numbers number_colours(const std::vector<uint32_t>& colours)
{
    colour_numbers numbers;
    for (uint32_t rgb : colours)
        numbers.bits[rgb >> 6] |= uint64_t(1) << (rgb & 63);
    numbers.finish();
    return numbers;
}

std::string area_name(uint32_t side)
{
    return std::to_string(side) + "x" + std::to_string(side);
}

uint64_t hash_block(const uint8_t* p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ULL;
    return h ^ (h >> 29);
}

// The picture's areas in map order, each with its hardware colours (as key
// numbers, dense from 0 in order of first appearance) in order of
// appearance, and for each key the first 8-bit colour met, which a built
// palette then holds.
struct area_grid {
    uint32_t side = 8, across = 0, down = 0;
    std::vector<colour_set> sets;
    std::vector<uint32_t> rgb_of_key;
    colour_numbers numbers;
    std::vector<uint32_t> key_of_colour; // by colour number: key number

    size_t count() const { return sets.size(); }
    uint32_t x(size_t k) const { return uint32_t(k % across) * side; }
    uint32_t y(size_t k) const { return uint32_t(k / across) * side; }
    uint32_t key(uint32_t rgb) const { return key_of_colour[numbers.of(rgb)]; }
};

// The last colour numbered and its key: art has runs of one colour.
struct key_cache {
    const area_grid& grid;
    uint32_t rgb = unnumbered, key = 0;
    uint32_t of(uint32_t colour)
    {
        if (colour != rgb) {
            rgb = colour;
            key = grid.key(colour);
        }
        return key;
    }
};

template <class Visit>
void for_area(const picture& pic, const area_grid& grid, size_t k, Visit&& visit)
{
    const uint32_t x0 = grid.x(k), y0 = grid.y(k);
    for (uint32_t y = y0; y < std::min(y0 + grid.side, pic.height); ++y)
        for (uint32_t x = x0; x < std::min(x0 + grid.side, pic.width); ++x)
            visit(x, y);
}

// `keys` holds every colour of the picture (and maybe more, such as a pinned
// palette's), so its colours number the picture's without another pass.
area_grid make_grid(const picture& pic, const palette_structure& structure, const colour_keys& keys)
{
    std::vector<uint32_t> colours;
    colours.reserve(keys.size());
    for (const auto& entry : keys)
        colours.push_back(entry.first);
    std::sort(colours.begin(), colours.end());
    area_grid grid;
    grid.side = structure.area;
    grid.across = (pic.width + grid.side - 1) / grid.side;
    grid.down = (pic.height + grid.side - 1) / grid.side;
    grid.sets.resize(size_t(grid.across) * grid.down);
    grid.numbers = number_colours(colours);
    // Key values to dense numbers, colour by colour, once each.
    std::unordered_map<uint32_t, uint32_t> number_of_key;
    grid.key_of_colour.assign(colours.size(), unnumbered);
    std::vector<size_t> seen_in; // by key number: the last area + 1 that had it
    const pixel_reader reader{pic, structure};
    uint32_t last_rgb = unnumbered;
    const uint32_t* last_key = nullptr;
    for (size_t k = 0; k < grid.count(); ++k) {
        std::vector<uint32_t>& set = grid.sets[k].colours;
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            if (!reader.read(x, y, &rgb))
                return;
            if (rgb == last_rgb && last_key != nullptr) {
                if (seen_in[*last_key] != k + 1) {
                    seen_in[*last_key] = k + 1;
                    set.push_back(*last_key);
                }
                return;
            }
            uint32_t& key = grid.key_of_colour[grid.numbers.of(rgb)];
            last_rgb = rgb;
            last_key = &key;
            if (key == unnumbered) {
                auto [at, fresh] =
                    number_of_key.emplace(keys.at(rgb), uint32_t(number_of_key.size()));
                key = at->second;
                if (fresh) {
                    grid.rgb_of_key.push_back(rgb);
                    seen_in.push_back(0);
                }
            }
            if (seen_in[key] != k + 1) {
                seen_in[key] = k + 1;
                set.push_back(key);
            }
        });
    }
    return grid;
}

// Slot of each key number in each line, or no_slot.
struct line_slots {
    size_t keys = 0;
    std::vector<uint8_t> slot;
    size_t lines() const { return keys ? slot.size() / keys : 0; }
    uint8_t at(size_t line, uint32_t key) const { return slot[line * keys + key]; }
    bool holds(size_t line, const colour_set& set) const
    {
        return std::all_of(set.colours.begin(), set.colours.end(),
                           [&](uint32_t key) { return at(line, key) != no_slot; });
    }
};

// Gives every pixel its index: each area takes `first_line_of` its set (the
// first line that holds its colours), or a later one that lets it repeat an
// earlier tile, so that repeats still merge. Then installs `palette`.
void apply_lines(picture& pic, const palette_structure& structure, const area_grid& grid,
                 const line_slots& slots, const std::vector<int>& first_line_of,
                 std::vector<uint8_t> palette)
{
    constexpr uint32_t shows_through = unnumbered;
    const int cpl = structure.line_colours;
    const pixel_reader reader{pic, structure};
    std::unique_ptr<uint8_t[]> indices(new uint8_t[size_t(pic.width) * pic.height]);
    std::unordered_set<uint64_t> seen_tiles;
    const size_t n = size_t(grid.side) * grid.side;
    std::vector<uint32_t> keys(n);
    std::vector<uint8_t> tile(n), turned(n);
    key_cache cache{grid};
    // The area's slots on `line`, hashed the same for all the mirror images of
    // a tile where the hardware flips tiles.
    auto tile_hash = [&](size_t line) {
        for (size_t i = 0; i < n; ++i)
            tile[i] = keys[i] == shows_through ? 0 : slots.at(line, keys[i]);
        uint64_t best = hash_block(tile.data(), n);
        for (int type = 1; structure.flips && type < 4; ++type) {
            mirror(tile.data(), turned.data(), grid.side, type);
            best = std::min(best, hash_block(turned.data(), n));
        }
        return best;
    };
    for (size_t k = 0; k < grid.count(); ++k) {
        size_t count = 0;
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            uint32_t rgb;
            keys[count++] = reader.read(x, y, &rgb) ? cache.of(rgb) : shows_through;
        });
        size_t line = size_t(first_line_of[k]);
        if (count == n && slots.lines() > 0) {
            for (size_t candidate = 0; candidate < slots.lines(); ++candidate) {
                if (candidate != line && slots.holds(candidate, grid.sets[k]) &&
                    seen_tiles.count(tile_hash(candidate))) {
                    line = candidate;
                    break;
                }
            }
            seen_tiles.insert(tile_hash(line));
        }
        const int base = (structure.first_line + int(line)) * cpl;
        size_t i = 0;
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            const uint32_t key = keys[i++];
            const int slot = key == shows_through || slots.lines() == 0 ? 0 : slots.at(line, key);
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

void put_colour(std::vector<uint8_t>& palette, size_t entry, uint32_t rgb)
{
    palette[entry * 3] = uint8_t(rgb >> 16);
    palette[entry * 3 + 1] = uint8_t(rgb >> 8);
    palette[entry * 3 + 2] = uint8_t(rgb);
}

} // namespace

std::vector<uint32_t> picture_colours(const picture& pic, const palette_structure& structure)
{
    colour_numbers seen;
    const pixel_reader reader{pic, structure};
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x) {
            uint32_t rgb;
            if (reader.read(x, y, &rgb))
                seen.bits[rgb >> 6] |= uint64_t(1) << (rgb & 63);
        }
    std::vector<uint32_t> colours;
    for (size_t w = 0; w < seen.bits.size(); ++w)
        for (uint64_t word = seen.bits[w]; word; word &= word - 1)
            colours.push_back(uint32_t(w << 6) + uint32_t(__builtin_ctzll(word)));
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
    const area_grid grid = make_grid(pic, structure, keys);

    pack_limits limits;
    limits.lines = lines;
    limits.colours_per_line = cpl;
    limits.usable = structure.transparent_zero ? cpl - 1 : cpl;
    // Repeated areas bring the same colours in the same order: the packer
    // sees each such set once, which changes nothing of its result.
    std::vector<colour_set> distinct;
    std::vector<size_t> distinct_of(grid.count()), first_area;
    {
        std::unordered_map<std::string, size_t> seen;
        for (size_t k = 0; k < grid.count(); ++k) {
            const std::vector<uint32_t>& c = grid.sets[k].colours;
            auto [at, fresh] = seen.emplace(
                std::string(reinterpret_cast<const char*>(c.data()), c.size() * sizeof c[0]),
                distinct.size());
            if (fresh) {
                distinct.push_back(grid.sets[k]);
                first_area.push_back(k);
            }
            distinct_of[k] = at->second;
        }
    }
    pack_result packed = pack_palettes(distinct, limits);
    for (oversized_set& o : packed.oversized)
        o.set = first_area[o.set];
    if (packed.ok) {
        std::vector<int> line_of_area(grid.count());
        for (size_t k = 0; k < grid.count(); ++k)
            line_of_area[k] = packed.line_of_set[distinct_of[k]];
        packed.line_of_set = std::move(line_of_area);
    }
    if (!packed.ok) {
        if (packed.kind == pack_error::set_too_large) {
            for (const oversized_set& o : packed.oversized)
                report.errors.push_back(
                    "the " + area_name(grid.side) + " area at x " + std::to_string(grid.x(o.set)) +
                    ", y " + std::to_string(grid.y(o.set)) + " has " + std::to_string(o.colours) +
                    " colours; a palette line holds " + std::to_string(limits.usable) +
                    (structure.transparent_zero ? " besides the transparent colour 0" : ""));
            if (packed.oversized_count > packed.oversized.size())
                report.errors.push_back(
                    "and " + std::to_string(packed.oversized_count - packed.oversized.size()) +
                    " more areas with too many colours");
        } else if (packed.kind == pack_error::too_many_lines) {
            // Only the lower bound is proven; the packing found is an upper one.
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
            report.errors.push_back(text + "; " + have);
        } else {
            report.errors.push_back(packed.error);
        }
        return report;
    }

    const int first_slot = structure.transparent_zero ? 1 : 0;
    line_slots slots;
    slots.keys = grid.rgb_of_key.size();
    slots.slot.assign(packed.lines.size() * slots.keys, no_slot);
    const int used = structure.first_line + int(packed.lines.size());
    std::vector<uint8_t> palette(size_t(std::max(used, 1)) * cpl * 3, 0);
    for (size_t l = 0; l < packed.lines.size(); ++l)
        for (size_t i = 0; i < packed.lines[l].size(); ++i) {
            const uint32_t key = packed.lines[l][i];
            slots.slot[l * slots.keys + key] = uint8_t(i + size_t(first_slot));
            put_colour(palette, (size_t(structure.first_line) + l) * cpl + i + size_t(first_slot),
                       grid.rgb_of_key[key]);
        }
    apply_lines(pic, structure, grid, slots, packed.line_of_set, std::move(palette));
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
    const area_grid grid = make_grid(pic, structure, keys);
    // Key numbers of the picture by value, to find the pinned colours' slots.
    std::unordered_map<uint32_t, uint32_t> number_of_key;
    for (uint32_t k = 0; k < grid.rgb_of_key.size(); ++k)
        number_of_key.emplace(keys.at(grid.rgb_of_key[k]), k);

    // Each line's colours as given; the first slot holding a colour wins.
    line_slots slots;
    slots.keys = grid.rgb_of_key.size();
    slots.slot.assign(lines * slots.keys, no_slot);
    std::vector<uint8_t> palette((size_t(structure.first_line) + lines) * cpl * 3, 0);
    for (size_t l = 0; l < lines; ++l)
        for (int slot = 0; slot < cpl && l * cpl + size_t(slot) < pinned.size(); ++slot) {
            const uint32_t rgb = pinned[l * cpl + size_t(slot)];
            put_colour(palette, (size_t(structure.first_line) + l) * cpl + size_t(slot), rgb);
            auto key = number_of_key.find(keys.at(rgb));
            if (slot >= first_slot && key != number_of_key.end() &&
                slots.slot[l * slots.keys + key->second] == no_slot)
                slots.slot[l * slots.keys + key->second] = uint8_t(slot);
        }

    std::vector<int> first_line_of(grid.count(), 0);
    size_t failures = 0;
    const pixel_reader reader{pic, structure};
    for (size_t k = 0; k < grid.count(); ++k) {
        size_t line = 0;
        while (line < lines && !slots.holds(line, grid.sets[k]))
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
            if (!problem.empty() || !reader.read(x, y, &rgb))
                return;
            const uint32_t key = grid.key(rgb);
            bool held = false;
            for (size_t l = 0; l < lines && !held; ++l)
                held = slots.at(l, key) != no_slot;
            if (!held)
                problem = "colour " + colour_name(rgb) + " at x " + std::to_string(x) + ", y " +
                          std::to_string(y) + " is in no line of " + file;
        });
        if (problem.empty())
            problem = "the " + area_name(grid.side) + " area at x " + std::to_string(grid.x(k)) +
                      ", y " + std::to_string(grid.y(k)) + " has colours that no single line of " +
                      file + " holds";
        report.errors.push_back(problem);
    }
    if (failures > 10)
        report.errors.push_back("and " + std::to_string(failures - 10) +
                                " more areas whose colours the palette does not hold");
    if (failures > 0)
        return report;
    apply_lines(pic, structure, grid, slots, first_line_of, std::move(palette));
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
    const uint8_t largest =
        count ? *std::max_element(pic.pixels.get(), pic.pixels.get() + count) : 0;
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
