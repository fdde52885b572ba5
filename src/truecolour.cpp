#include "truecolour.h"

#include "mirror.h"
#include "palette_pack.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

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

// Colours to numbers in a flat open-addressing table sized by the colours it
// holds, small enough to stay in cache where a per-colour bitmap would not.
struct colour_table {
    static constexpr uint32_t empty = unnumbered; // no 24-bit colour is this
    std::vector<uint32_t> rgb, value;
    uint32_t shift = 32;

    explicit colour_table(size_t count)
    {
        uint32_t bits = 4;
        while (bits < 31 && (size_t(1) << bits) < count * 2)
            ++bits;
        rgb.assign(size_t(1) << bits, empty);
        value.assign(rgb.size(), unnumbered);
        shift = 32 - bits;
    }
    // The slot of `colour`, or the free slot where it would go.
    size_t find(uint32_t colour) const
    {
        const size_t mask = rgb.size() - 1;
        size_t i = (colour * 0x9e3779b1u) >> shift;
        while (rgb[i] != colour && rgb[i] != empty)
            i = (i + 1) & mask;
        return i;
    }
};

std::string area_name(uint32_t side)
{
    return std::to_string(side) + "x" + std::to_string(side);
}

// A 64-bit hash of a block, a word at a time.
uint64_t hash_block(const uint8_t* p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ULL ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 32;
    }
    if (i < n) {
        uint64_t word = 0;
        std::memcpy(&word, p + i, n - i);
        h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 32;
    }
    return h ^ (h >> 29);
}

// A set of 64-bit hashes, open addressing; 0 stands for 1 so that 0 marks a
// free slot.
struct hash_set {
    std::vector<uint64_t> slots = std::vector<uint64_t>(64, 0);
    size_t used = 0;

    size_t find(uint64_t h) const
    {
        const size_t mask = slots.size() - 1;
        size_t i = size_t(h >> 7) & mask;
        while (slots[i] != h && slots[i] != 0)
            i = (i + 1) & mask;
        return i;
    }
    bool contains(uint64_t h) const { return slots[find(h ? h : 1)] != 0; }
    void insert(uint64_t h)
    {
        h = h ? h : 1;
        size_t i = find(h);
        if (slots[i] != 0)
            return;
        slots[i] = h;
        if (++used * 2 > slots.size()) {
            std::vector<uint64_t> old(slots.size() * 2, 0);
            old.swap(slots);
            for (uint64_t v : old)
                if (v != 0)
                    slots[find(v)] = v;
        }
    }
};

// The picture's areas in map order. Each area's hardware colours (as key
// numbers, dense from 0 in order of first appearance), in order of
// appearance, make its set; areas with equal sets share one entry of `sets`.
// Every pixel is numbered by its place in its area's set (no_slot where it
// shows through), so that the indices are later written from a table per
// area without reading the colours again. For each key, the first 8-bit
// colour met, which a built palette then holds.
struct area_grid {
    uint32_t side = 8, across = 0, down = 0;
    std::vector<uint32_t> set_of_area;
    std::vector<colour_set> sets;
    std::vector<size_t> first_area; // by set: the first area that has it
    std::vector<uint32_t> rgb_of_key;
    colour_table table{0}; // colour to key number
    // By pixel: its place in its area's set. Only areas whose set fits a line
    // are ever written from it, and a line holds at most 256 colours, 255
    // besides a transparent one, so a byte holds the place and no_slot.
    pixel_block place;

    size_t count() const { return set_of_area.size(); }
    uint32_t x(size_t k) const { return uint32_t(k % across) * side; }
    uint32_t y(size_t k) const { return uint32_t(k / across) * side; }
    uint32_t key(uint32_t rgb) const { return table.value[table.find(rgb)]; }
    const colour_set& set(size_t k) const { return sets[set_of_area[k]]; }
};

template <class Visit>
void for_area(const picture& pic, const area_grid& grid, size_t k, Visit&& visit)
{
    const uint32_t x0 = grid.x(k), y0 = grid.y(k);
    for (uint32_t y = y0; y < std::min(y0 + grid.side, pic.height); ++y)
        for (uint32_t x = x0; x < std::min(x0 + grid.side, pic.width); ++x)
            visit(x, y);
}

uint64_t hash_keys(const std::vector<uint32_t>& keys)
{
    return hash_block(reinterpret_cast<const uint8_t*>(keys.data()), keys.size() * sizeof keys[0]);
}

// `keys` holds every colour of the picture (and maybe more, such as a pinned
// palette's), so the table is built from it without another pass.
area_grid make_grid(const picture& pic, const palette_structure& structure, const colour_keys& keys)
{
    area_grid grid;
    grid.side = structure.area;
    grid.across = (pic.width + grid.side - 1) / grid.side;
    grid.down = (pic.height + grid.side - 1) / grid.side;
    grid.set_of_area.resize(size_t(grid.across) * grid.down);
    grid.place = allocate_block(size_t(pic.width) * pic.height);
    if (!grid.place)
        throw std::bad_alloc();
    grid.table = colour_table(keys.size());
    for (const auto& entry : keys)
        grid.table.rgb[grid.table.find(entry.first)] = entry.first;
    // Key values to dense numbers, colour by colour, once each.
    std::unordered_map<uint32_t, uint32_t> number_of_key;
    std::vector<size_t> seen_in;   // by key number: the last area + 1 that had it
    std::vector<uint8_t> place_of; // by key number: its place in that area's set
    // Distinct sets by content: open addressing over set numbers.
    std::vector<uint32_t> set_slots(64, unnumbered);
    std::vector<uint64_t> set_hashes;
    const pixel_reader reader{pic, structure};
    // A colour met for the first time gets its key's number.
    auto number = [&](uint32_t rgb) {
        auto [at, fresh] = number_of_key.emplace(keys.at(rgb), uint32_t(number_of_key.size()));
        if (fresh) {
            grid.rgb_of_key.push_back(rgb);
            seen_in.push_back(0);
            place_of.push_back(0);
        }
        return grid.table.value[grid.table.find(rgb)] = at->second;
    };
    auto key_of = [&](uint32_t rgb) {
        const uint32_t key = grid.table.value[grid.table.find(rgb)];
        return key != unnumbered ? key : number(rgb);
    };
    const size_t n = size_t(grid.side) * grid.side;
    std::vector<uint32_t> set(n); // the current area's, its first `size` entries
    for (size_t k = 0; k < grid.count(); ++k) {
        size_t size = 0;
        // Without branches on what the pixels hold, which art makes unpredictable.
        auto place_key = [&](uint32_t key) {
            const bool fresh = seen_in[key] != k + 1;
            seen_in[key] = k + 1;
            place_of[key] = fresh ? uint8_t(size) : place_of[key];
            set[size] = key;
            size += fresh;
            return place_of[key];
        };
        const uint32_t x0 = grid.x(k), y0 = grid.y(k);
        const uint32_t x1 = std::min(x0 + grid.side, pic.width);
        const uint32_t y1 = std::min(y0 + grid.side, pic.height);
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* place = grid.place.get() + size_t(y) * pic.width;
            if (!pic.rgba) {
                for (uint32_t x = x0; x < x1; ++x) {
                    uint32_t rgb;
                    place[x] = reader.read(x, y, &rgb) ? place_key(key_of(rgb)) : no_slot;
                }
                continue;
            }
            const uint8_t* pixel = pic.rgba.get() + (size_t(y) * pic.width + x0) * 4;
            for (uint32_t x = x0; x < x1; ++x, pixel += 4) {
                if (pixel[3] == 0 && structure.transparent_zero) {
                    place[x] = no_slot;
                    continue;
                }
                const uint32_t rgb =
                    pixel[3] ? uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2] : 0;
                place[x] = place_key(key_of(rgb));
            }
        }
        set.resize(size);
        const uint64_t h = hash_keys(set);
        const size_t mask = set_slots.size() - 1;
        size_t i = size_t(h) & mask;
        while (set_slots[i] != unnumbered &&
               (set_hashes[set_slots[i]] != h || grid.sets[set_slots[i]].colours != set))
            i = (i + 1) & mask;
        if (set_slots[i] == unnumbered) {
            set_slots[i] = uint32_t(grid.sets.size());
            set_hashes.push_back(h);
            grid.sets.push_back(colour_set{set});
            grid.first_area.push_back(k);
            if (grid.sets.size() * 2 > set_slots.size()) {
                set_slots.assign(set_slots.size() * 2, unnumbered);
                for (uint32_t s = 0; s < grid.sets.size(); ++s) {
                    size_t j = size_t(set_hashes[s]) & (set_slots.size() - 1);
                    while (set_slots[j] != unnumbered)
                        j = (j + 1) & (set_slots.size() - 1);
                    set_slots[j] = s;
                }
            }
            grid.set_of_area[k] = uint32_t(grid.sets.size() - 1);
        } else {
            grid.set_of_area[k] = set_slots[i];
        }
        set.resize(n);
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
// earlier tile, so that repeats still merge. Then installs `palette`. The
// grid's places become the indices.
void apply_lines(picture& pic, const palette_structure& structure, area_grid& grid,
                 const line_slots& slots, const std::vector<int>& first_line_of,
                 std::vector<uint8_t> palette)
{
    const int cpl = structure.line_colours;
    uint8_t* indices = grid.place.get();
    hash_set seen_tiles;
    const size_t n = size_t(grid.side) * grid.side;
    std::vector<uint8_t> tile(n), turned(n);
    uint8_t slot_of_place[256];
    // The area's slots on `line`, hashed the same for all the mirror images of
    // a tile where the hardware flips tiles.
    auto tile_hash = [&](size_t k, size_t line) {
        const colour_set& set = grid.set(k);
        slot_of_place[no_slot] = 0; // a set of 256 colours has no pixel that shows through
        for (size_t i = 0; i < std::min<size_t>(set.colours.size(), 256); ++i)
            slot_of_place[i] = slots.at(line, set.colours[i]);
        const uint8_t* row = indices + size_t(grid.y(k)) * pic.width + grid.x(k);
        for (size_t r = 0; r < grid.side; ++r, row += pic.width)
            for (size_t c = 0; c < grid.side; ++c)
                tile[r * grid.side + c] = slot_of_place[row[c]];
        uint64_t best = hash_block(tile.data(), n);
        for (int type = 1; structure.flips && type < 4; ++type) {
            mirror(tile.data(), turned.data(), grid.side, type);
            best = std::min(best, hash_block(turned.data(), n));
        }
        return best;
    };
    for (size_t k = 0; k < grid.count(); ++k) {
        size_t line = size_t(first_line_of[k]);
        const bool full = grid.x(k) + grid.side <= pic.width && grid.y(k) + grid.side <= pic.height;
        if (full && slots.lines() > 0) {
            for (size_t candidate = 0; candidate < slots.lines(); ++candidate) {
                if (candidate != line && slots.holds(candidate, grid.set(k)) &&
                    seen_tiles.contains(tile_hash(k, candidate))) {
                    line = candidate;
                    break;
                }
            }
            seen_tiles.insert(tile_hash(k, line));
        }
        const int base = (structure.first_line + int(line)) * cpl;
        uint8_t index_of_place[256];
        const colour_set& set = grid.set(k);
        index_of_place[no_slot] = uint8_t(base);
        for (size_t i = 0; i < std::min<size_t>(set.colours.size(), 256); ++i)
            index_of_place[i] =
                uint8_t(base + (slots.lines() == 0 ? 0 : slots.at(line, set.colours[i])));
        for_area(pic, grid, k, [&](uint32_t x, uint32_t y) {
            uint8_t& index = indices[size_t(y) * pic.width + x];
            index = index_of_place[index];
        });
    }
    pic.pixels = std::move(grid.place);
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
    std::vector<uint64_t> seen(size_t(1) << 18); // one bit per 24-bit colour
    const pixel_reader reader{pic, structure};
    const size_t count = size_t(pic.width) * pic.height;
    if (pic.rgba) {
        // Without branches on what the pixels hold, which art makes unpredictable.
        const uint64_t counts_when_clear = structure.transparent_zero ? 0 : ~uint64_t(0);
        for (const uint8_t* pixel = pic.rgba.get(); pixel != pic.rgba.get() + count * 4;
             pixel += 4) {
            const uint32_t rgb =
                pixel[3] ? uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2] : 0;
            seen[rgb >> 6] |=
                (uint64_t(1) << (rgb & 63)) & (pixel[3] ? ~uint64_t(0) : counts_when_clear);
        }
    } else {
        for (uint32_t y = 0; y < pic.height; ++y)
            for (uint32_t x = 0; x < pic.width; ++x) {
                uint32_t rgb;
                if (reader.read(x, y, &rgb))
                    seen[rgb >> 6] |= uint64_t(1) << (rgb & 63);
            }
    }
    std::vector<uint32_t> colours;
    for (size_t w = 0; w < seen.size(); ++w)
        for (uint64_t word = seen[w]; word; word &= word - 1)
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
    area_grid grid = make_grid(pic, structure, keys);

    pack_limits limits;
    limits.lines = lines;
    limits.colours_per_line = cpl;
    limits.usable = structure.transparent_zero ? cpl - 1 : cpl;
    // Repeated areas bring the same colours in the same order: the packer
    // sees each such set once, which changes nothing of its result.
    pack_result packed = pack_palettes(grid.sets, limits);
    for (oversized_set& o : packed.oversized)
        o.set = grid.first_area[o.set];
    if (packed.ok) {
        std::vector<int> line_of_area(grid.count());
        for (size_t k = 0; k < grid.count(); ++k)
            line_of_area[k] = packed.line_of_set[grid.set_of_area[k]];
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
    area_grid grid = make_grid(pic, structure, keys);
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
        while (line < lines && !slots.holds(line, grid.set(k)))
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
