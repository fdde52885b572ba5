#include "palette/assign.h"

#include "palette/pack.h"
#include "palette/pack_errors.h"
#include "tiles/mirror.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

constexpr uint32_t unnumbered = std::numeric_limits<uint32_t>::max();
constexpr uint32_t unknown = unnumbered - 1; // a colour that the keys lack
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

// A truecolour pixel (red, green, blue and alpha bytes) read as one word.
uint32_t pixel_word(const uint8_t* pixel)
{
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    return word;
}

constexpr bool little_endian = std::endian::native == std::endian::little;

// A pixel's red, green and blue as a 24-bit number in the order they are
// stored: what the colour table is indexed by, so that no pixel needs its
// bytes swapped.
uint32_t colour_bits(uint32_t word)
{
    return little_endian ? word & 0xffffff : word >> 8;
}

// 0xRRGGBB to colour_bits, and back.
uint32_t other_order(uint32_t colour)
{
    return little_endian ? __builtin_bswap32(colour) >> 8 : colour;
}

// The 0xRRGGBB of a pixel word, whatever its alpha.
uint32_t any_rgb(uint32_t word)
{
    return little_endian ? __builtin_bswap32(word) >> 8 : word >> 8;
}

// 1 for a pixel word whose alpha is not 0, else 0: by arithmetic, since the
// compiler makes a comparison a branch on what the pixels hold.
uint64_t opaque_bit(uint32_t word)
{
    return little_endian ? (uint64_t(word) + 0xff000000) >> 32
                         : (uint64_t(word & 0xff) + 0xff) >> 8;
}

// Past the 24-bit colours: what pixels that show through are looked up as.
constexpr uint32_t see_through = uint32_t(1) << 24;

// Colours (as colour_bits) to key numbers without probing: a directory by
// the top 16 bits gives the block of 256 entries that holds a colour, one
// block for each 256 colours that have any; the others share block 0, where
// every colour is unknown. A look-up is two loads, and a picture of a few
// hundred colours keeps to a few cache lines of the table.
struct colour_table {
    std::vector<uint32_t> directory = std::vector<uint32_t>((see_through >> 8) + 1, 0);
    std::vector<uint32_t> entries = std::vector<uint32_t>(256, unknown);

    uint32_t& at(uint32_t bits) { return entries[directory[bits >> 8] + (bits & 0xff)]; }
    uint32_t at(uint32_t bits) const { return entries[directory[bits >> 8] + (bits & 0xff)]; }
};

// A table of the colours of `keys`, each unnumbered, and of see_through as
// `hidden`.
colour_table make_colour_table(const colour_keys& keys, uint32_t hidden)
{
    colour_table table;
    size_t blocks = 1;
    table.directory[see_through >> 8] = uint32_t(blocks++ * 256);
    for (const auto& entry : keys) {
        if (entry.first > 0xffffff)
            continue; // no pixel is that colour
        uint32_t& block = table.directory[other_order(entry.first) >> 8];
        if (block == 0)
            block = uint32_t(blocks++ * 256);
    }
    table.entries.assign(blocks * 256, unknown);
    for (const auto& entry : keys)
        if (entry.first <= 0xffffff)
            table.at(other_order(entry.first)) = unnumbered;
    table.at(see_through) = hidden;
    return table;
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
    colour_table table; // colour to key number
    // By pixel: its place in its area's set. Only areas whose set fits a line
    // are ever written from it, and a line holds at most 256 colours, 255
    // besides a transparent one, so a byte holds the place and no_slot.
    pixel_block place;

    size_t count() const { return set_of_area.size(); }
    uint32_t x(size_t k) const { return uint32_t(k % across) * side; }
    uint32_t y(size_t k) const { return uint32_t(k / across) * side; }
    uint32_t key(uint32_t rgb) const { return table.at(other_order(rgb)); }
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

uint64_t hash_keys(const uint32_t* keys, size_t count)
{
    return hash_block(reinterpret_cast<const uint8_t*>(keys), count * sizeof keys[0]);
}

// Colours to key numbers, each key numbered when one of its colours is first
// met: dense from 0, in the order met.
struct key_numbering {
    const colour_keys& keys;
    area_grid& grid;
    std::unordered_map<uint32_t, uint32_t> number_of_key = {};

    // The key number of colour `bits` that has none yet (keys.at throws for
    // one that has no key). Kept out of the loops over pixels, which it would
    // crowd.
    [[gnu::noinline]] uint32_t number(uint32_t bits)
    {
        const uint32_t rgb = other_order(bits);
        auto [at, fresh] = number_of_key.emplace(keys.at(rgb), uint32_t(number_of_key.size()));
        if (fresh)
            grid.rgb_of_key.push_back(rgb);
        return grid.table.at(bits) = at->second;
    }
};

// The key numbers of a `w` x `h` area of truecolour pixels from `pixel`,
// rows `stride` pixels apart, row after row into `out`. Pixels with alpha 0
// are looked up as `clear_bits`. Not inlined: the loop needs the registers.
[[gnu::noinline]] void number_truecolour(const uint8_t* pixel, size_t stride, size_t w, size_t h,
                                         uint32_t clear_bits, key_numbering& numbering,
                                         uint32_t* out)
{
    const uint32_t* directory = numbering.grid.table.directory.data();
    const uint32_t* entries = numbering.grid.table.entries.data();
    const uint32_t* clear_entry = &numbering.grid.table.at(clear_bits);
    uint32_t clear_key = *clear_entry;
    for (size_t y = 0; y < h; ++y, out += w)
        for (size_t x = 0; x < w; ++x) {
            const uint32_t word = pixel_word(pixel + (y * stride + x) * 4);
            const uint32_t bits = colour_bits(word);
            const uint32_t drawn = entries[directory[bits >> 8] + (bits & 0xff)];
            const uint32_t clear = uint32_t(opaque_bit(word) - 1); // all ones for alpha 0
            const uint32_t key = drawn ^ ((drawn ^ clear_key) & clear);
            if (key < unknown) {
                out[x] = key;
                continue;
            }
            out[x] = numbering.number(clear ? clear_bits : bits);
            clear_key = *clear_entry;
        }
}

// The same for paletted pixels, looked up as `bits_of_index` says.
void number_paletted(const uint8_t* index, size_t stride, size_t w, size_t h,
                     const uint32_t* bits_of_index, key_numbering& numbering, uint32_t* out)
{
    const uint32_t* directory = numbering.grid.table.directory.data();
    const uint32_t* entries = numbering.grid.table.entries.data();
    for (size_t y = 0; y < h; ++y, out += w)
        for (size_t x = 0; x < w; ++x) {
            const uint32_t bits = bits_of_index[index[y * stride + x]];
            const uint32_t key = entries[directory[bits >> 8] + (bits & 0xff)];
            out[x] = key < unknown ? key : numbering.number(bits);
        }
}

// Numbers each pixel of a `w` x `h` area by the place of its key (from
// `keys`, row after row) in the area's set, into `place` (rows `stride`
// apart), and writes the set, the keys in the order they come, into `set`.
// Returns its size. `first_at` (by key) and `places` (one per pixel, and
// no_slot after the last) are room to work in; `hidden` keys have no_slot.
[[gnu::noinline]] size_t place_keys(const uint32_t* keys, size_t w, size_t h, uint32_t hidden,
                                    uint32_t* first_at, uint8_t* places, size_t last,
                                    uint8_t* place, size_t stride, uint32_t* set)
{
    // Where each key first comes: written backwards, the first write is the
    // last.
    for (size_t i = w * h; i-- > 0;)
        first_at[keys[i]] = uint32_t(i);
    first_at[hidden] = uint32_t(last);
    // A pixel whose key came before copies that pixel's place: no branch on
    // what the pixels hold, which art makes unpredictable.
    size_t size = 0, i = 0;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x, ++i) {
            const uint32_t key = keys[i];
            const uint32_t first = first_at[key];
            // All ones where the key comes first, by arithmetic: the compiler
            // makes a branch of a comparison.
            const uint32_t fresh = uint32_t((int64_t(first ^ uint32_t(i)) - 1) >> 63);
            const uint8_t earlier = places[first];
            const uint8_t at = uint8_t(earlier ^ ((earlier ^ size) & fresh));
            places[i] = at;
            place[y * stride + x] = at;
            set[size] = key;
            size += fresh & 1;
        }
    return size;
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
    // Key numbers stay below keys.size(); the one after them stands for the
    // pixels that show through.
    const uint32_t hidden = uint32_t(keys.size());
    grid.table = make_colour_table(keys, hidden);
    key_numbering numbering{keys, grid};
    // What paletted pixels are looked up as, by index: colour 0 of each line
    // shows through where it is transparent.
    uint32_t bits_of_index[256];
    for (size_t i = 0; i < 256; ++i)
        bits_of_index[i] =
            structure.transparent_zero && i % size_t(structure.line_colours) == 0 ? see_through
            : i * 3 + 2 < pic.palette.size()
                ? other_order(uint32_t(pic.palette[i * 3]) << 16 |
                              uint32_t(pic.palette[i * 3 + 1]) << 8 | pic.palette[i * 3 + 2])
                : 0;
    // Where colour 0 is drawn, a pixel with alpha 0 is black.
    const uint32_t clear_bits = structure.transparent_zero ? see_through : 0;
    // Distinct sets by content: open addressing over set numbers.
    std::vector<uint32_t> set_slots(64, unnumbered);
    std::vector<uint64_t> set_hashes;
    const size_t n = size_t(grid.side) * grid.side;
    std::vector<uint32_t> area_keys(n), set(n), first_at(keys.size() + 1);
    std::vector<uint8_t> places(n + 1);
    places[n] = no_slot;
    for (size_t k = 0; k < grid.count(); ++k) {
        const uint32_t x0 = uint32_t(k % grid.across) * grid.side;
        const uint32_t y0 = uint32_t(k / grid.across) * grid.side;
        const size_t w = std::min(x0 + grid.side, pic.width) - x0;
        const size_t rows = std::min(y0 + grid.side, pic.height) - y0;
        const size_t first = size_t(y0) * pic.width + x0;
        if (pic.rgba)
            number_truecolour(pic.rgba.get() + first * 4, pic.width, w, rows, clear_bits, numbering,
                              area_keys.data());
        else
            number_paletted(pic.pixels.get() + first, pic.width, w, rows, bits_of_index, numbering,
                            area_keys.data());
        const size_t size =
            place_keys(area_keys.data(), w, rows, hidden, first_at.data(), places.data(), n,
                       grid.place.get() + first, pic.width, set.data());
        const uint64_t h = hash_keys(set.data(), size);
        auto same = [&](uint32_t s) {
            const std::vector<uint32_t>& colours = grid.sets[s].colours;
            return set_hashes[s] == h && colours.size() == size &&
                   std::equal(colours.begin(), colours.end(), set.begin());
        };
        const size_t mask = set_slots.size() - 1;
        size_t i = size_t(h) & mask;
        while (set_slots[i] != unnumbered && !same(set_slots[i]))
            i = (i + 1) & mask;
        if (set_slots[i] == unnumbered) {
            set_slots[i] = uint32_t(grid.sets.size());
            set_hashes.push_back(h);
            grid.sets.push_back(colour_set{std::vector<uint32_t>(set.begin(), set.begin() + size)});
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
    const size_t lines = slots.lines();
    uint8_t* indices = grid.place.get();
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
    // Areas cut by the picture's right or bottom edge are never merged.
    const uint32_t full_across = pic.width / grid.side, full_down = pic.height / grid.side;
    auto full = [&](uint32_t across, uint32_t down) {
        return lines > 0 && across < full_across && down < full_down;
    };

    // The lines that hold each set, a bit per line.
    const size_t words = (lines + 63) / 64;
    std::vector<uint64_t> lines_of_key(slots.keys * words, 0);
    for (size_t line = 0; line < lines; ++line)
        for (uint32_t key = 0; key < slots.keys; ++key)
            if (slots.at(line, key) != no_slot)
                lines_of_key[key * words + line / 64] |= uint64_t(1) << (line % 64);
    std::vector<uint64_t> lines_of_set(grid.sets.size() * words);
    for (size_t s = 0; s < grid.sets.size(); ++s)
        for (size_t w = 0; w < words; ++w) {
            uint64_t held =
                w + 1 < words || lines % 64 == 0 ? ~uint64_t(0) : (uint64_t(1) << (lines % 64)) - 1;
            for (uint32_t key : grid.sets[s].colours)
                held &= lines_of_key[key * words + w];
            lines_of_set[s * words + w] = held;
        }
    // Calls `visit` with each line that holds set `s` but `line`, ascending,
    // until it returns true.
    auto other_lines = [&](size_t s, size_t line, auto&& visit) {
        for (size_t w = 0; w < words; ++w)
            for (uint64_t held = lines_of_set[s * words + w]; held; held &= held - 1) {
                const size_t other = w * 64 + size_t(__builtin_ctzll(held));
                if (other != line && visit(other))
                    return;
            }
    };
    // An area leaves its first line only for another line that holds its set
    // and where its image repeats an earlier tile's. Two images can only be
    // equal where their colours take the same slots (0, where pixels show
    // through, is then no colour's slot), so only the areas whose slots are
    // those of such a move need their tiles hashed; most pictures have none.
    auto slot_print = [&](const colour_set& set, size_t line) {
        uint64_t taken[4] = {0, 0, 0, 0};
        for (uint32_t key : set.colours) {
            const uint8_t slot = slots.at(line, key);
            taken[slot / 64] |= uint64_t(1) << (slot % 64);
        }
        return hash_block(reinterpret_cast<const uint8_t*>(taken), sizeof taken);
    };
    hash_set looked_for;
    bool any_looked_for = false;
    std::vector<int> listed_line(grid.sets.size(), -1);
    for (uint32_t down = 0; down < full_down && lines > 0; ++down)
        for (uint32_t across = 0; across < full_across; ++across) {
            const size_t k = size_t(down) * grid.across + across;
            const uint32_t s = grid.set_of_area[k];
            if (listed_line[s] == first_line_of[k])
                continue;
            listed_line[s] = first_line_of[k];
            other_lines(s, size_t(first_line_of[k]), [&](size_t other) {
                looked_for.insert(slot_print(grid.sets[s], other));
                any_looked_for = true;
                return false;
            });
        }
    std::vector<int> printed_line(grid.sets.size(), -1);
    std::vector<uint8_t> print_looked_for(grid.sets.size(), 0);

    hash_set seen_tiles;
    for (uint32_t down = 0; down < grid.down; ++down)
        for (uint32_t across = 0; across < grid.across; ++across) {
            const size_t k = size_t(down) * grid.across + across;
            size_t line = size_t(first_line_of[k]);
            const uint32_t s = grid.set_of_area[k];
            if (any_looked_for && full(across, down)) {
                other_lines(s, line, [&](size_t other) {
                    if (!seen_tiles.contains(tile_hash(k, other)))
                        return false;
                    line = other;
                    return true;
                });
                if (printed_line[s] != int(line)) {
                    printed_line[s] = int(line);
                    print_looked_for[s] = looked_for.contains(slot_print(grid.sets[s], line));
                }
                if (print_looked_for[s])
                    seen_tiles.insert(tile_hash(k, line));
            }
            // The area's places become indices through a table.
            const uint8_t base = uint8_t((structure.first_line + int(line)) * cpl);
            uint8_t index_of_place[256];
            index_of_place[no_slot] = base;
            const std::vector<uint32_t>& colours = grid.sets[s].colours;
            const uint8_t* slot = lines > 0 ? slots.slot.data() + line * slots.keys : nullptr;
            for (size_t i = 0; i < std::min<size_t>(colours.size(), 256); ++i)
                index_of_place[i] = uint8_t(base + (slot ? slot[colours[i]] : 0));
            const uint32_t x0 = across * grid.side, y0 = down * grid.side;
            const size_t w = std::min(x0 + grid.side, pic.width) - x0;
            const size_t h = std::min(y0 + grid.side, pic.height) - y0;
            for (size_t y = 0; y < h; ++y) {
                uint8_t* row = indices + (y0 + y) * pic.width + x0;
                for (size_t x = 0; x < w; ++x)
                    row[x] = index_of_place[row[x]];
            }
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
        const uint8_t* pixels = pic.rgba.get();
        if (structure.transparent_zero) {
            // Pixels with alpha 0 set no bit.
            for (size_t i = 0; i < count; ++i) {
                const uint32_t word = pixel_word(pixels + i * 4);
                const uint32_t rgb = any_rgb(word);
                seen[rgb >> 6] |= opaque_bit(word) << (rgb & 63);
            }
        } else {
            // Those are black.
            for (size_t i = 0; i < count; ++i) {
                const uint32_t word = pixel_word(pixels + i * 4);
                const uint32_t rgb = any_rgb(word) & uint32_t(0 - opaque_bit(word));
                seen[rgb >> 6] |= uint64_t(1) << (rgb & 63);
            }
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
    if (!packed.ok) {
        std::vector<area_corner> corners;
        for (const oversized_set& o : packed.oversized)
            corners.push_back({grid.x(grid.first_area[o.set]), grid.y(grid.first_area[o.set])});
        report.errors = picture_packing_errors(packed, corners, structure);
        return report;
    }

    std::vector<int> line_of_area(grid.count());
    for (size_t k = 0; k < grid.count(); ++k)
        line_of_area[k] = packed.line_of_set[grid.set_of_area[k]];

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
    apply_lines(pic, structure, grid, slots, line_of_area, std::move(palette));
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
                problem = colour_in_no_line_error(rgb, x, y, file);
        });
        if (problem.empty())
            problem = area_in_no_line_error(grid.side, {grid.x(k), grid.y(k)}, file);
        report.errors.push_back(problem);
    }
    if (failures > 10)
        report.errors.push_back(more_unpinned_areas_error(failures - 10));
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
