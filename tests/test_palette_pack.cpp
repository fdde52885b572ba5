// Packing areas' colour sets into palette lines: line counts against known
// optima and brute force, the documented numbering and colour order, errors.

#include "palette/pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using sets_t = std::vector<colour_set>;

// Colour `j` of line `l` of a constructed palette, as packed RGB.
uint32_t colour(int l, int j)
{
    return uint32_t(0x102030 + l * 0x010000 + j * 0x000101);
}

// Draws below n from the engine's own output, which the standard fixes.
uint32_t below(std::mt19937& rng, uint32_t n)
{
    return rng() % n;
}

// Every documented property of a successful packing.
void expect_valid(const sets_t& sets, const pack_limits& limits, const pack_result& r)
{
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.kind, pack_error::none);
    ASSERT_EQ(r.line_of_set.size(), sets.size());
    EXPECT_LE(int(r.lines.size()), limits.lines);
    EXPECT_LE(r.lower_bound, int(r.lines.size()));
    if (r.optimal) {
        EXPECT_EQ(r.lower_bound, int(r.lines.size()));
    }

    // First appearance, set by set, then within a set.
    std::map<uint32_t, size_t> rank;
    for (const colour_set& s : sets)
        for (uint32_t c : s.colours)
            rank.emplace(c, rank.size());
    for (const auto& line : r.lines) {
        EXPECT_LE(int(line.size()), limits.usable);
        for (size_t i = 1; i < line.size(); ++i)
            EXPECT_LT(rank.at(line[i - 1]), rank.at(line[i])) << "colour order within a line";
    }

    // Each set takes the first line holding all its colours; lines are
    // numbered in order of first use, and each line is the only one holding
    // some set.
    const line_finder finder = make_line_finder(r.lines);
    std::vector<bool> needed(r.lines.size(), false);
    int numbered = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        if (sets[i].colours.empty()) {
            EXPECT_EQ(r.line_of_set[i], 0);
            continue;
        }
        const std::vector<int> holding = candidate_lines(finder, sets[i]);
        ASSERT_FALSE(holding.empty()) << "set " << i << " fits no line";
        EXPECT_EQ(r.line_of_set[i], holding[0]) << "set " << i;
        if (holding.size() == 1)
            needed[size_t(holding[0])] = true;
        if (holding[0] >= numbered) {
            EXPECT_EQ(holding[0], numbered) << "set " << i << " skips a line number";
            ++numbered;
        }
    }
    EXPECT_EQ(numbered, int(r.lines.size()));
    for (size_t l = 0; l < needed.size(); ++l)
        EXPECT_TRUE(needed[l]) << "line " << l << " could be dropped";
}

// Plain first-fit, in the given order: a set goes to the first line with
// room for its new colours.
int first_fit(const sets_t& sets, int usable)
{
    std::vector<std::set<uint32_t>> lines;
    for (const colour_set& s : sets) {
        auto fits = [&](const std::set<uint32_t>& line) {
            size_t added = 0;
            for (uint32_t c : s.colours)
                added += !line.count(c);
            return line.size() + added <= size_t(usable);
        };
        auto it = std::find_if(lines.begin(), lines.end(), fits);
        if (it == lines.end())
            it = lines.emplace(lines.end());
        it->insert(s.colours.begin(), s.colours.end());
    }
    return int(lines.size());
}

int largest_first_fit(sets_t sets, int usable)
{
    std::stable_sort(sets.begin(), sets.end(), [](const colour_set& a, const colour_set& b) {
        return a.colours.size() > b.colours.size();
    });
    return first_fit(sets, usable);
}

// The fewest lines, by trying every partition of the sets (up to 64 colours).
int brute_force(const sets_t& sets, int usable)
{
    std::map<uint32_t, int> bit;
    std::vector<uint64_t> masks;
    for (const colour_set& s : sets) {
        uint64_t m = 0;
        for (uint32_t c : s.colours)
            m |= uint64_t(1) << bit.emplace(c, int(bit.size())).first->second;
        if (m != 0)
            masks.push_back(m);
    }
    int best = int(masks.size());
    std::vector<uint64_t> groups;
    auto search = [&](auto& self, size_t k) -> void {
        if (int(groups.size()) >= best)
            return;
        if (k == masks.size()) {
            best = int(groups.size());
            return;
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            const uint64_t before = groups[g];
            if (__builtin_popcountll(before | masks[k]) > usable)
                continue;
            groups[g] |= masks[k];
            self(self, k + 1);
            groups[g] = before;
        }
        groups.push_back(masks[k]);
        self(self, k + 1);
        groups.pop_back();
    };
    search(search, 0);
    return best;
}

// Tiles of 3 to 6 colours drawn from 8 full lines of 15, each line also
// given whole in three tiles of 5.
sets_t small_sets_from_full_lines()
{
    std::mt19937 rng(11);
    sets_t sets;
    for (int l = 0; l < 8; ++l)
        for (int part = 0; part < 3; ++part) {
            colour_set s;
            for (int j = part * 5; j < part * 5 + 5; ++j)
                s.colours.push_back(colour(l, j));
            sets.push_back(s);
        }
    for (int i = 0; i < 600; ++i) {
        const int l = int(below(rng, 8));
        std::vector<uint32_t> line;
        for (int j = 0; j < 15; ++j)
            line.push_back(colour(l, j));
        for (size_t j = line.size(); j > 1; --j)
            std::swap(line[j - 1], line[below(rng, uint32_t(j))]);
        line.resize(3 + below(rng, 4));
        sets.push_back({line});
    }
    for (size_t j = sets.size(); j > 1; --j)
        std::swap(sets[j - 1], sets[below(rng, uint32_t(j))]);
    return sets;
}

// Each of 8 lines of 15 colours is a path of 14 two-colour tiles; the lines
// come in groups of three whose tiles interleave.
sets_t two_colour_paths()
{
    sets_t sets;
    for (int base = 0; base < 8; base += 3)
        for (int j = 0; j < 14; ++j)
            for (int l = base; l < std::min(base + 3, 8); ++l)
                sets.push_back({{colour(l, j), colour(l, j + 1)}});
    return sets;
}

// Six disjoint sets of 8 colours, which pairwise overflow 15 slots, and a
// small set of 3 new colours beside each: 66 colours, 6 lines.
sets_t pairwise_too_large()
{
    sets_t sets;
    for (int l = 0; l < 6; ++l) {
        colour_set big, small;
        for (int j = 0; j < 8; ++j)
            big.colours.push_back(colour(l, j));
        for (int j = 8; j < 11; ++j)
            small.colours.push_back(colour(l, j));
        sets.push_back(big);
        sets.push_back(small);
    }
    return sets;
}

// Every pair of v colours, 3 colours a line: the covering number C(v, 3, 2).
sets_t all_pairs(int v)
{
    sets_t sets;
    for (int a = 0; a < v; ++a)
        for (int b = a + 1; b < v; ++b)
            sets.push_back({{colour(0, a), colour(0, b)}});
    return sets;
}

struct known_case {
    const char* title;
    sets_t sets;
    pack_limits limits;
    int optimum;
    bool first_fit_worse; // plain and largest-first first-fit both need more
};

void PrintTo(const known_case& c, std::ostream* os)
{
    *os << c.title;
}

class KnownOptimum : public ::testing::TestWithParam<known_case> {};

// Without overload-and-remove the search has to find what the constructive
// heuristics miss (on all pairs of 6 and of 7 they take 7 and 9 lines).
pack_options search_alone()
{
    pack_options options;
    options.restarts = 0;
    return options;
}

TEST_P(KnownOptimum, PacksIntoTheOptimumAndProvesIt)
{
    const known_case& c = GetParam();
    for (const pack_options& options : {pack_options{}, search_alone()}) {
        SCOPED_TRACE("restarts " + std::to_string(options.restarts));
        const pack_result r = pack_palettes(c.sets, c.limits, options);
        expect_valid(c.sets, c.limits, r);
        EXPECT_EQ(int(r.lines.size()), c.optimum);
        EXPECT_TRUE(r.optimal);
    }
    if (c.first_fit_worse) {
        EXPECT_GT(first_fit(c.sets, c.limits.usable), c.optimum);
        EXPECT_GT(largest_first_fit(c.sets, c.limits.usable), c.optimum);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownOptimum,
    ::testing::Values(
        known_case{
            "small_sets_from_8_full_lines", small_sets_from_full_lines(), {8, 16, 15}, 8, true},
        known_case{"two_colour_paths", two_colour_paths(), {8, 16, 15}, 8, true},
        known_case{"pairwise_too_large", pairwise_too_large(), {8, 16, 15}, 6, false},
        known_case{"all_pairs_of_5", all_pairs(5), {8, 4, 3}, 4, false},
        known_case{"all_pairs_of_6", all_pairs(6), {8, 4, 3}, 6, true},
        known_case{"all_pairs_of_7", all_pairs(7), {8, 4, 3}, 7, true},
        known_case{"no_sets", {}, {1, 4, 3}, 0, false},
        known_case{"only_empty_sets", {{}, {}}, {1, 4, 3}, 0, false},
        known_case{
            "repeated_colours_count_once", {{{5, 9, 5, 9, 5}}, {{9, 5}}}, {1, 2, 2}, 1, false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(PalettePack, MatchesBruteForceOnSmallInstances)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 1000; ++round) {
        const int usable = 2 + int(below(rng, 5));
        const uint32_t pool = uint32_t(usable) + 2 + below(rng, 8);
        sets_t sets(2 + below(rng, 11));
        for (colour_set& s : sets) {
            const uint32_t size = 1 + below(rng, uint32_t(usable));
            while (s.colours.size() < size) {
                const uint32_t c = below(rng, pool);
                if (std::find(s.colours.begin(), s.colours.end(), c) == s.colours.end())
                    s.colours.push_back(c);
            }
        }
        const pack_limits limits{64, usable, usable};
        const int optimum = brute_force(sets, usable);
        for (const pack_options& options : {pack_options{}, search_alone()}) {
            const pack_result r = pack_palettes(sets, limits, options);
            SCOPED_TRACE("round " + std::to_string(round) + ", restarts " +
                         std::to_string(options.restarts));
            expect_valid(sets, limits, r);
            EXPECT_EQ(int(r.lines.size()), optimum);
            EXPECT_TRUE(r.optimal);
        }
    }
}

TEST(PalettePack, NumbersLinesByFirstUseAndColoursByFirstAppearance)
{
    // Two colours a line. {30, 10} and {20, 40} cannot share; {10} fits only
    // the line of {30, 10}; {} takes line 0.
    const sets_t sets = {{{20, 40}}, {}, {{30, 10}}, {{10}}, {{40, 20}}};
    const pack_result r = pack_palettes(sets, {4, 2, 2});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines, (std::vector<std::vector<uint32_t>>{{20, 40}, {30, 10}}));
    EXPECT_EQ(r.line_of_set, (std::vector<int>{0, 0, 1, 1, 0}));
    EXPECT_TRUE(r.optimal);
}

TEST(PalettePack, EditingTheLastAreaKeepsTheOtherLinesAsTheyWere)
{
    const pack_limits limits{8, 16, 15};
    sets_t sets = small_sets_from_full_lines();
    const pack_result before = pack_palettes(sets, limits);
    // Another tile of the same line, of colours met before.
    const int line = before.line_of_set.back();
    sets.back().colours.assign(before.lines[size_t(line)].begin(),
                               before.lines[size_t(line)].begin() + 4);
    const pack_result after = pack_palettes(sets, limits);
    expect_valid(sets, limits, after);
    EXPECT_EQ(after.lines, before.lines);
    EXPECT_TRUE(std::equal(before.line_of_set.begin(), before.line_of_set.end() - 1,
                           after.line_of_set.begin()));
}

// Overlapping sets with no structure: the packing is not proven, so the
// heuristics decide it.
sets_t random_overlapping(uint32_t seed, size_t count, uint32_t pool)
{
    std::mt19937 rng(seed);
    sets_t sets(count);
    for (colour_set& s : sets) {
        const uint32_t size = 3 + below(rng, 6);
        while (s.colours.size() < size) {
            const uint32_t c = colour(0, int(below(rng, pool)));
            if (std::find(s.colours.begin(), s.colours.end(), c) == s.colours.end())
                s.colours.push_back(c);
        }
    }
    return sets;
}

// Which colours share a line, without numbering or order.
std::set<std::set<uint32_t>> partition(const pack_result& r)
{
    std::set<std::set<uint32_t>> p;
    for (const auto& line : r.lines)
        p.emplace(line.begin(), line.end());
    return p;
}

TEST(PalettePack, SameInputSameResultWhicheverOrderTheSetsCome)
{
    // The search runs out of budget on the first two: where it stops must not
    // depend on the order either. On the second the heuristics leave a line
    // whose sets all fit other lines, which must go whichever set comes first.
    const pack_limits limits{64, 16, 14};
    pack_options options;
    options.search_nodes = 20000;
    for (const sets_t& sets : {random_overlapping(5, 300, 30), random_overlapping(21, 300, 20),
                               small_sets_from_full_lines(), all_pairs(8)}) {
        const pack_result a = pack_palettes(sets, limits, options),
                          b = pack_palettes(sets, limits, options);
        expect_valid(sets, limits, a);
        EXPECT_EQ(a.lines, b.lines);
        EXPECT_EQ(a.line_of_set, b.line_of_set);
        EXPECT_EQ(a.lower_bound, b.lower_bound);
        EXPECT_EQ(a.optimal, b.optimal);

        // Reversed, then shuffled, each set's colours rotated: the same lines.
        sets_t turned(sets.rbegin(), sets.rend());
        std::mt19937 rng(1);
        for (int order = 0; order < 2; ++order) {
            for (colour_set& s : turned)
                if (!s.colours.empty())
                    std::rotate(s.colours.begin(), s.colours.begin() + 1, s.colours.end());
            const pack_result c = pack_palettes(turned, limits, options);
            expect_valid(turned, limits, c);
            EXPECT_EQ(partition(a), partition(c)) << "order " << order;
            for (size_t j = turned.size(); j > 1; --j)
                std::swap(turned[j - 1], turned[below(rng, uint32_t(j))]);
        }
    }
}

TEST(PalettePack, HeuristicsAloneStillGiveAValidPacking)
{
    const sets_t sets = random_overlapping(9, 400, 40);
    const pack_limits limits{256, 16, 15};
    pack_options options;
    options.search_nodes = 0;
    options.restarts = 0;
    const pack_result r = pack_palettes(sets, limits, options);
    expect_valid(sets, limits, r);
    EXPECT_EQ(r.search_nodes, 0u);
}

TEST(PalettePack, CandidateLinesListEveryLineHoldingTheSet)
{
    // Three colours a line; {1, 2} needs a line of its own beside {1, 3, 4}
    // and {2, 5, 6}, so {1} fits two lines.
    const sets_t sets = {{{1, 3, 4}}, {{2, 5, 6}}, {{1, 2}}, {{1}}};
    const pack_result r = pack_palettes(sets, {4, 3, 3});
    expect_valid(sets, {4, 3, 3}, r);
    ASSERT_EQ(r.lines.size(), 3u);
    const line_finder finder = make_line_finder(r.lines);
    EXPECT_EQ(candidate_lines(finder, sets[3]), (std::vector<int>{0, 2}));
    EXPECT_EQ(candidate_lines(finder, {}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(candidate_lines(finder, {{1, 7}}), std::vector<int>{});
}

struct error_case {
    const char* title;
    sets_t sets;
    pack_limits limits;
    pack_options options;
    pack_error kind;
    int lower_bound; // for too_many_lines
    bool found_more; // a packing into more lines than the hardware's was found
};

void PrintTo(const error_case& c, std::ostream* os)
{
    *os << c.title;
}

class PackErrors : public ::testing::TestWithParam<error_case> {};

TEST_P(PackErrors, ReportWhatTheCallerNeeds)
{
    const error_case& c = GetParam();
    const pack_result r = pack_palettes(c.sets, c.limits, c.options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.lines.empty());
    if (c.kind == pack_error::too_many_lines) {
        EXPECT_EQ(r.lower_bound, c.lower_bound);
        if (c.found_more) {
            EXPECT_GT(r.lines_found, c.limits.lines);
        } else {
            EXPECT_EQ(r.lines_found, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackErrors,
    ::testing::Values(
        error_case{"no_lines", {{{1}}}, {0, 4, 4}, {}, pack_error::bad_limits, 0, false},
        error_case{"too_many_lines",
                   {{{1}}},
                   {max_pack_lines + 1, 4, 4},
                   {},
                   pack_error::bad_limits,
                   0,
                   false},
        error_case{"no_usable_slot", {{{1}}}, {1, 1, 0}, {}, pack_error::bad_limits, 0, false},
        error_case{
            "more_usable_than_slots", {{{1}}}, {1, 4, 5}, {}, pack_error::bad_limits, 0, false},
        error_case{"line_too_long",
                   {{{1}}},
                   {1, max_pack_colours_per_line + 1, 4},
                   {},
                   pack_error::bad_limits,
                   0,
                   false},
        // Colours alone prove it: 66 colours need 5 lines of 15.
        error_case{"more_colours_than_all_lines_hold",
                   pairwise_too_large(),
                   {4, 16, 15},
                   {},
                   pack_error::too_many_lines,
                   5,
                   false},
        // The six sets of 8 need a line each, though 66 colours fit 5.
        error_case{"sets_that_pairwise_overflow",
                   pairwise_too_large(),
                   {5, 16, 15},
                   {},
                   pack_error::too_many_lines,
                   6,
                   true},
        // 11 lines are the fewest for all pairs of 8; without search nothing
        // proves more than 4 needed.
        error_case{
            "unproven", all_pairs(8), {10, 3, 3}, {0, 8, 10}, pack_error::too_many_lines, 4, true}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(PackErrors, OversizedSetsListedInInputOrderWithTheirColourCounts)
{
    // Sets 1, 3, 5, ... have usable + 1 colours (repeats count once).
    sets_t sets;
    for (uint32_t i = 0; i < 30; ++i)
        sets.push_back(i % 2 ? colour_set{{i, i + 100, i + 200, i + 300, i}}
                             : colour_set{{i, i + 100}});
    const pack_result r = pack_palettes(sets, {4, 4, 3});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.kind, pack_error::set_too_large);
    EXPECT_EQ(r.oversized_count, 15u);
    ASSERT_EQ(r.oversized.size(), 10u);
    for (size_t k = 0; k < r.oversized.size(); ++k) {
        EXPECT_EQ(r.oversized[k].set, 2 * k + 1);
        EXPECT_EQ(r.oversized[k].colours, 4u);
    }
}

} // namespace
