#pragma once
// Packing the colour sets of a picture's areas into the hardware's palette
// lines: every area draws from one line, so the colours of the areas that
// share a line must fit in it together. This is bin packing where items
// overlap (a line holds the union of its sets), and the aim is the fewest
// lines.
//
// How it packs, in order, stopping as soon as a packing meets the best
// lower bound:
// - More distinct colours than lines x usable end it at once. Sets equal to
//   or contained in another set are dropped: they go wherever their superset
//   goes. (Past 2^28 bits of index, distinct colours x sets, subsets stay in;
//   hardware-sized palettes never get there.)
// - Lower bounds: ceil(distinct colours / usable), and a clique bound: sets
//   that pairwise do not fit together need a line each, and the colours they
//   leave out need what the free slots of those lines cannot take.
// - Heuristics: filling one line at a time with the set that shares the most
//   colours with it; first-fit decreasing; most-shared-fit decreasing. Then
//   overload-and-remove (after Grange, Kacem and Martin, "Algorithms for the
//   Pagination Problem, a Bin Packing with Overlapping Items"): to pack into
//   one line fewer, a set that fits nowhere goes into the line it shares most
//   with anyway, and sets leave that line until it fits again; they queue to
//   be placed once more. Runs restart from the best packing with one line
//   dissolved, and from scratch in seeded orders. The heuristics' work is
//   counted in colour look-ups and bounded, so they stay linear in the sets.
// - Exact search: branch and bound over the sets, largest first, the clique
//   placed up front; a set that an open line already holds goes there without
//   branching; a branch is cut when the open lines plus the lines its
//   uncovered colours need exceed the target. It either finds a packing with
//   one line fewer or proves none exists. Its budget counts nodes (one node
//   per set placed), never time, so every machine gets the same result; all
//   its runs for one packing share the budget. It runs only for targets of
//   up to 64 lines, where each node looks at 64 lines at most.
//
// Results depend only on the input, never on the machine, the run or the
// standard library: the one random source is a seeded splitmix64, and the
// packing works on the sets sorted by content, so which colours share a line
// does not depend on the order the sets are given in. That order decides only
// the numbering (see pack_result).
//
// The transparent colour is not the packer's business: where colour 0 of each
// line is transparent, the caller leaves it out of every set, passes
// usable = colours_per_line - 1 and puts each line's colours from slot 1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One area's distinct colours at hardware precision, without the transparent
// colour, as any 32-bit keys (packed RGB, say), in the order the area shows
// them (it decides the colour order within lines). Repeated keys count once.
struct colour_set {
    std::vector<uint32_t> colours;
};

// Largest hardware this packs for.
constexpr int max_pack_lines = 256;
constexpr int max_pack_colours_per_line = 256;

struct pack_limits {
    int lines = 1;             // palette lines the hardware has (1 to max_pack_lines)
    int colours_per_line = 16; // 1 to max_pack_colours_per_line
    // Slots of a line that hold the sets' colours: colours_per_line, or one
    // fewer where slot 0 is reserved for the transparent colour (1 or more).
    int usable = 15;
};

// Nodes of exact search per packing by default: about 0.1 s of one core on
// the benchmarks' worst cases, which spend all of it. Small instances that
// the bounds alone do not settle take far fewer: every pair of 7 colours in
// lines of 3 is proven to need 7 lines in about 2500.
constexpr uint64_t default_search_nodes = 1'000'000;

struct pack_options {
    uint64_t search_nodes = default_search_nodes; // 0: heuristics only
    int restarts = 8;         // overload-and-remove runs per attempt at one line fewer
    size_t max_reported = 10; // oversized sets listed in an error
};

enum class pack_error {
    none,
    bad_limits,     // pack_limits out of range
    set_too_large,  // some sets have more colours than `usable`
    too_many_lines, // no packing into the hardware's lines was found
};

struct oversized_set {
    size_t set;     // index in the input
    size_t colours; // its distinct colours
};

struct pack_result {
    bool ok = false;
    pack_error kind = pack_error::none;
    std::string error; // a sentence for the user, without positions (the caller knows those)

    // The lines, numbered in order of first use: walking the sets in input
    // order, a set takes the first line numbered so far that holds all its
    // colours, and when none does, the next number goes to the packed line
    // that holds it. Each line's colours are in order of first appearance in
    // the input (set by set, then within a set). A line may have fewer colours
    // than `usable`; nothing pads it. Each line is the only one that holds
    // some set whole, so none could be dropped.
    std::vector<std::vector<uint32_t>> lines;
    // Per input set, the first line that holds all its colours (0 for a set
    // without colours, also when there are no lines).
    std::vector<int> line_of_set;

    // The line count is proven the fewest possible.
    bool optimal = false;
    // No packing has fewer lines than this. When kind is too_many_lines, a
    // lower_bound above limits.lines proves the hardware too small; otherwise
    // nothing decided it (the search ran out of budget, or did not run for
    // more than 64 lines).
    int lower_bound = 0;
    // For too_many_lines: the lines of a quick packing without the hardware's
    // limit (most-shared-fit decreasing), an upper estimate; 0 when the
    // colour count alone ended it, or past 1024 lines or its work budget.
    int lines_found = 0;

    // For set_too_large: the first max_reported such sets in input order,
    // and how many there are in all.
    std::vector<oversized_set> oversized;
    size_t oversized_count = 0;

    uint64_t search_nodes = 0; // nodes the exact search took
};

// Packs `sets` into the fewest lines of `limits`. Throws std::length_error
// for 2^31 sets or more or 2^32 colour entries or more, std::bad_alloc.
pack_result pack_palettes(const std::vector<colour_set>& sets, const pack_limits& limits,
                          const pack_options& options = {});

// Which lines of a packing hold each colour, for finding every line a set
// fits in. Build it once per packing; it stays valid while the lines do.
struct line_finder {
    std::vector<uint32_t> colours; // ascending
    std::vector<uint64_t> masks;   // `words` words per colour: bit n for line n
    size_t words = 0;
    size_t line_count = 0;
};

line_finder make_line_finder(const std::vector<std::vector<uint32_t>>& lines);

// The lines that hold every colour of `set`, in ascending order: every line
// for an empty set, none when a colour is on no line. A caller that merges
// repeated areas prefers the candidate an earlier repeat took, else the first
// (which is pack_result::line_of_set).
std::vector<int> candidate_lines(const line_finder& finder, const colour_set& set);
