/*
 * Packs sets of colour keys into the fewest palette lines of at most limits.usable colours each,
 * so that every set fits wholly in one line. pack_palettes numbers the keys densely, removes
 * repeats, refuses oversized sets, sorts the sets largest first and drops duplicate and contained
 * sets. It then takes a lower bound from the colour count and from a clique of mutually
 * conflicting sets. heuristic_packing tries greedy_fill and two fit_decreasing rules, then
 * overload_remove with one bin fewer at a time; search_fewer_bins continues while the bound is
 * unmet, and drop_spare_bins removes redundant bins before the lines are numbered by first use.
 * make_line_finder and candidate_lines separately find, for a set, every given line that holds all
 * its colours.
 */
#include "palette/pack.h"

#include "palette/pack_errors.h"
#include "palette/pack_model.h"
#include "palette/pack_search.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <span>
#include <stdexcept>

namespace {

// splitmix64 with our own draws and shuffle: the standard distributions and
// std::shuffle differ between libraries.
struct prng {
    // Advanced by a fixed odd constant on each draw, so runs started from the same seed draw the
    // same numbers.
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Multiply-shift maps the top 32 bits into 0..n-1 without division: n = 4 with top bits
    // 0xC0000000 gives 3.
    uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * n) >> 32); }
};

template <class T> void shuffle(std::vector<T>& v, prng& rng)
{
    // Fisher-Yates from the back: position i - 1 swaps with a draw below i, so a given seed yields
    // one order whatever the library.
    for (size_t i = v.size(); i > 1; --i)
        std::swap(v[i - 1], v[rng.below(uint32_t(i))]);
}

// Sets are short: insertion sort beats std::sort's set-up on them.
void sort_short(uint32_t* begin, uint32_t* end)
{
    // Starts at begin + 1, or at begin for an empty range, so no pointer passes end.
    for (uint32_t* i = begin + (begin != end); i < end; ++i) {
        const uint32_t v = *i;
        uint32_t* j = i;
        for (; j > begin && *(j - 1) > v; --j)
            *j = *(j - 1);
        *j = v;
    }
}

// Colour keys to dense numbers in order of first appearance.
class key_table {
  public:
    std::vector<uint32_t> keys; // by number

    // Open addressing with linear probing over a power-of-two table. The first key seen gets 0 and
    // the next new key gets 1; a repeated key returns its earlier number.
    uint32_t find_or_add(uint32_t key)
    {
        // Keeps the table at most half full after this insert, so a probe always meets a free
        // slot; the first call grows the table from nothing to 64 slots.
        if ((keys.size() + 1) * 2 > slots.size())
            grow();
        size_t i = slot_of(key);
        for (;; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i] == 0) {
                keys.push_back(key);
                // Stored as number + 1 so that 0 can mark a free slot.
                slots[i] = uint32_t(keys.size());
                return slots[i] - 1;
            }
            if (keys[slots[i] - 1] == key)
                return slots[i] - 1;
        }
    }

  private:
    std::vector<uint32_t> slots; // number + 1, 0 when free
    int bits = 0;

    size_t slot_of(uint32_t key) const
    {
        // Fibonacci hashing: the top `bits` bits of the 64-bit product pick the slot.
        return size_t((uint64_t(key) * 0x9e3779b97f4a7c15u) >> (64 - bits));
    }

    void grow()
    {
        bits = bits == 0 ? 6 : bits + 1;
        slots.assign(size_t(1) << bits, 0);
        // Every stored key is reinserted, because its slot depends on `bits`.
        for (size_t n = 0; n < keys.size(); ++n) {
            size_t i = slot_of(keys[n]);
            while (slots[i] != 0)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = uint32_t(n + 1);
        }
    }
};

std::vector<uint64_t> bin_bits(const instance& in, const packing& p)
{
    // One bitset of in.words words per bin, with bit c set when some placed item of that bin holds
    // colour c; unplaced items add nothing.
    std::vector<uint64_t> bits(size_t(p.bins) * in.words, 0);
    for (size_t x = 0; x < in.items.size(); ++x)
        if (p.bin_of[x] != unplaced)
            for (uint32_t c : in.items[x])
                set_bit(&bits[size_t(p.bin_of[x]) * in.words], c);
    return bits;
}

size_t count_unplaced(const packing& p)
{
    return size_t(std::count(p.bin_of.begin(), p.bin_of.end(), unplaced));
}

enum class fit_rule { first, most_shared };

// Places the items largest first into the first bin they fit, or the one
// sharing most colours (then the fullest); opens a bin when none fits. Past
// max_bins, or past `budget` units of work, items stay unplaced: false.
bool fit_decreasing(const instance& in, fit_rule rule, int max_bins, uint64_t budget, packing& out)
{
    std::vector<uint64_t> bits;
    std::vector<int> size;
    out.bins = 0;
    out.bin_of.assign(in.items.size(), unplaced);
    uint64_t work = 0;
    bool complete = true;
    for (size_t x = 0; x < in.items.size(); ++x) {
        const item colours_of = in.items[x];
        const int s = int(colours_of.size());
        // Work grows with the number of bins scanned times the item's colours. Past the budget the
        // packing stays partial and counts as incomplete.
        work += uint64_t(out.bins) * uint64_t(s) + 1;
        if (work > budget)
            return false;
        int best = -1, best_shared = -1, best_size = -1;
        for (int b = 0; b < out.bins; ++b) {
            const int shared = shared_colours(&bits[size_t(b) * in.words], colours_of);
            // Checks the union of bin and item: a bin of 10 colours and an item of 5 sharing 3
            // need 12 slots, which fits a cap of 15.
            if (size[b] + s - shared > in.cap)
                continue;
            if (rule == fit_rule::first) {
                best = b;
                break;
            }
            // Ties on shared colours go to the fuller bin; on a full tie the earlier bin stays,
            // because the comparison is strict.
            if (shared > best_shared || (shared == best_shared && size[b] > best_size)) {
                best = b;
                best_shared = shared;
                best_size = size[b];
            }
        }
        if (best < 0) {
            // At the bin limit the item is left unplaced, but the loop goes on, since a smaller
            // item may still fit an open bin.
            if (out.bins == max_bins) {
                complete = false;
                continue;
            }
            best = out.bins++;
            // resize zeroes the new bin's words, so it starts with an empty colour set.
            bits.resize(size_t(out.bins) * in.words, 0);
            size.push_back(0);
        }
        uint64_t* w = &bits[size_t(best) * in.words];
        for (uint32_t c : colours_of)
            if (!test_bit(w, c)) {
                set_bit(w, c);
                ++size[best];
            }
        out.bin_of[x] = best;
    }
    return complete;
}

// Fills one bin at a time: a bin starts with the largest unplaced item and
// takes, while any fits, the one sharing most colours with it (then the
// smallest). Sets drawn from a few full lines come back as those lines.
// Buckets by (shared, size) keep each choice independent of the item count.
bool greedy_fill(const instance& in, int max_bins, packing& out)
{
    const size_t m = in.items.size();
    const int cap = in.cap;
    const size_t stride = size_t(cap) + 1;

    // Items by colour.
    std::vector<size_t> start(size_t(in.colours) + 1, 0);
    // Counting sort: after the prefix sums, holders[start[c]] up to holders[start[c + 1]] lists
    // every item holding colour c.
    for (uint32_t c : in.items.colours)
        ++start[c + 1];
    for (size_t c = 0; c < in.colours; ++c)
        start[c + 1] += start[c];
    std::vector<uint32_t> holders(start.back());
    {
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (size_t x = 0; x < m; ++x)
            for (uint32_t c : in.items[x])
                holders[fill[c]++] = uint32_t(x);
    }

    constexpr uint32_t none = UINT32_MAX;
    // Unplaced items sit in buckets keyed by shared x stride + size, where both values are at most
    // cap. The buckets are doubly linked lists through next and prev, so an item changes bucket in
    // constant time.
    std::vector<uint32_t> head(stride * stride, none), tail(stride * stride, none);
    std::vector<uint32_t> next(m, none), prev(m, none);
    std::vector<int> shared(m, 0);
    // Per shared count, which sizes have items, and how many items in all.
    const size_t row_words = words_for(stride);
    std::vector<uint64_t> occupied(stride * row_words, 0);
    std::vector<size_t> row_items(stride, 0);
    auto key = [&](uint32_t x) { return size_t(shared[x]) * stride + in.items[x].size(); };
    // unlink and link keep row_items and the occupied bits in step with the buckets; emptying a
    // bucket clears its size bit, so smallest() skips it.
    auto unlink = [&](uint32_t x) {
        const size_t k = key(x);
        (prev[x] == none ? head[k] : next[prev[x]]) = next[x];
        (next[x] == none ? tail[k] : prev[next[x]]) = prev[x];
        --row_items[size_t(shared[x])];
        if (head[k] == none)
            clear_bit(&occupied[size_t(shared[x]) * row_words], uint32_t(in.items[x].size()));
    };
    auto link = [&](uint32_t x) {
        const size_t k = key(x);
        prev[x] = tail[k];
        next[x] = none;
        (tail[k] == none ? head[k] : next[tail[k]]) = x;
        tail[k] = x;
        ++row_items[size_t(shared[x])];
        set_bit(&occupied[size_t(shared[x]) * row_words], uint32_t(in.items[x].size()));
    };
    // The smallest size from `low` to `high` with items sharing `sh`, or none.
    auto smallest = [&](size_t sh, size_t low, size_t high) -> uint32_t {
        // Bits below `low` are masked off in the first word. The first set bit is the smallest
        // occupied size, and it is returned only if it does not exceed `high`.
        const uint64_t* row = &occupied[sh * row_words];
        for (size_t w = low / 64; w <= high / 64; ++w) {
            uint64_t bits = row[w];
            if (w == low / 64)
                bits &= ~uint64_t(0) << (low % 64);
            if (bits == 0)
                continue;
            const size_t s = w * 64 + size_t(__builtin_ctzll(bits));
            return s <= high ? head[sh * stride + s] : none;
        }
        return none;
    };

    out.bins = 0;
    out.bin_of.assign(m, unplaced);
    std::vector<uint64_t> bits(in.words);
    size_t left = m, first = 0;
    while (left > 0) {
        // When one more bin than max_bins would be needed, the remaining items stay unplaced and
        // the packing is reported incomplete.
        if (out.bins == max_bins)
            return false;
        const int bin = out.bins++;
        // Each bin starts from fresh buckets, with every unplaced item relinked at zero shared
        // colours, because shared counts refer only to the current bin.
        std::fill(bits.begin(), bits.end(), 0);
        int size = 0;
        std::fill(head.begin(), head.end(), none);
        std::fill(tail.begin(), tail.end(), none);
        std::fill(occupied.begin(), occupied.end(), 0);
        std::fill(row_items.begin(), row_items.end(), 0);
        for (uint32_t x = 0; x < m; ++x)
            if (out.bin_of[x] == unplaced) {
                shared[x] = 0;
                link(x);
            }
        // Items are ordered largest first, so the first unplaced one is the largest left. `first`
        // only moves forward, and left > 0 makes sure it stops.
        while (out.bin_of[first] != unplaced)
            ++first;
        uint32_t pick = uint32_t(first);
        while (pick != none) {
            unlink(pick);
            out.bin_of[pick] = bin;
            --left;
            // Each colour new to the bin raises the shared count of every unplaced item that holds
            // it, moving that item up one bucket.
            for (uint32_t c : in.items[pick]) {
                if (test_bit(bits.data(), c))
                    continue;
                set_bit(bits.data(), c);
                ++size;
                for (size_t h = start[c]; h < start[c + 1]; ++h) {
                    const uint32_t y = holders[h];
                    if (out.bin_of[y] != unplaced)
                        continue;
                    unlink(y);
                    ++shared[y];
                    link(y);
                }
            }
            pick = none;
            // An item of size s sharing sh colours adds s - sh new ones, so it fits when s is at
            // most sh + room. With cap 15, a bin of 12 and sh = 2, sizes 2 to 5 qualify.
            const int room = cap - size;
            // Rows are tried from most shared down, and within a row the smallest fitting size
            // wins; when nothing fits, the bin is closed.
            for (int sh = cap; sh >= 0 && pick == none; --sh)
                if (row_items[size_t(sh)] > 0)
                    pick = smallest(size_t(sh), size_t(sh), size_t(std::min(cap, sh + room)));
        }
    }
    return true;
}

// Overload-and-remove into at most k bins from a partial packing: an item
// that fits no bin goes into the one it shares most with all the same (not
// the one it last left), and the items freeing the largest share of their
// colours leave until that bin fits again; they queue for another turn.
// Work is counted in colour look-ups; past `budget` it gives up.
class overload_remove {
  public:
    overload_remove(const instance& in, int k)
        : in(in), k(k), count(size_t(k) * in.colours), size(size_t(k)), members(size_t(k)),
          pos(in.items.size()), tabu(in.items.size()), rank(size_t(k))
    {
    }

    // Loads `from`, whose bin numbers must be below k, queues its unplaced items in `order`, and
    // places them one at a time. out is written only when the queue empties within budget, so a
    // failed run leaves it as it was.
    bool run(const packing& from, const std::vector<uint32_t>& order, uint64_t budget, prng* rng,
             packing& out)
    {
        std::fill(count.begin(), count.end(), 0);
        std::fill(size.begin(), size.end(), 0);
        for (auto& m : members)
            m.clear();
        std::fill(tabu.begin(), tabu.end(), unplaced);
        for (int b = 0; b < k; ++b)
            rank[size_t(b)] = b;
        // Without rng, ties between bins go by index order, which makes the run repeatable.
        if (rng)
            shuffle(rank, *rng);
        bin_of.assign(in.items.size(), unplaced);
        for (size_t x = 0; x < in.items.size(); ++x)
            if (from.bin_of[x] != unplaced)
                insert(uint32_t(x), from.bin_of[x]);
        std::deque<uint32_t> queue;
        for (uint32_t x : order)
            if (bin_of[x] == unplaced)
                queue.push_back(x);

        work = 0;
        while (!queue.empty()) {
            if (work > budget)
                return false;
            const uint32_t x = queue.front();
            queue.pop_front();
            const int s = int(in.items[x].size());
            work += uint64_t(k) * uint64_t(s) + 1;
            int fit = -1, fit_shared = 0, fit_union = 0;
            int over = -1, over_shared = 0, over_union = 0;
            // Every bin is scored: the best fitting bin by better(), and separately the best
            // overfull bin other than the one x last had to leave.
            for (int b = 0; b < k; ++b) {
                const uint32_t* cb = &count[size_t(b) * in.colours];
                int shared = 0;
                for (uint32_t c : in.items[x])
                    shared += cb[c] != 0;
                const int uni = size[size_t(b)] + s - shared;
                if (uni <= in.cap) {
                    if (fit < 0 || better(shared, uni, b, fit_shared, fit_union, fit)) {
                        fit = b;
                        fit_shared = shared;
                        fit_union = uni;
                    }
                } else if (b != tabu[x] &&
                           (over < 0 || better(shared, uni, b, over_shared, over_union, over))) {
                    over = b;
                    over_shared = shared;
                    over_union = uni;
                }
            }
            if (fit >= 0) {
                insert(x, fit);
                continue;
            }
            // Only when every bin that cannot take x is its tabu bin does x go back there.
            if (over < 0)
                over = tabu[x];
            insert(x, over);
            const uint32_t* cb = &count[size_t(over) * in.colours];
            // Items other than x leave until the bin is within cap again; x itself always stays.
            while (size[size_t(over)] > in.cap) {
                uint32_t out_item = 0;
                int out_freed = -1, out_size = 1;
                for (uint32_t y : members[size_t(over)]) {
                    if (y == x)
                        continue;
                    int freed = 0;
                    // A count of 1 means y is the bin's only holder of c, so its leaving frees
                    // that slot.
                    for (uint32_t c : in.items[y])
                        freed += cb[c] == 1;
                    const int ys = int(in.items[y].size());
                    work += uint64_t(ys);
                    // Compares freed / size by cross-multiplying: an item freeing 2 of 4 colours
                    // (0.5) beats one freeing 3 of 8 (0.375). Starting from -1 freed over 1 lets
                    // the first candidate win. Ties prefer more freed colours, then the lower item
                    // number.
                    const int64_t lhs = int64_t(freed) * out_size, rhs = int64_t(out_freed) * ys;
                    if (lhs > rhs || (lhs == rhs && (freed > out_freed ||
                                                     (freed == out_freed && y < out_item)))) {
                        out_item = y;
                        out_freed = freed;
                        out_size = ys;
                    }
                }
                remove(out_item);
                // Marks this bin as the evicted item's tabu, so it is not pushed straight back
                // into it as an overfull choice.
                tabu[out_item] = over;
                queue.push_back(out_item);
            }
        }

        // Empty bins drop out; the rest keep their order.
        std::vector<int> renumber(size_t(k), unplaced);
        // Empty bins drop out and the others are renumbered in order: bins 0, 2 and 3 in use
        // become 0, 1 and 2.
        out.bins = 0;
        for (int b = 0; b < k; ++b)
            if (!members[size_t(b)].empty())
                renumber[size_t(b)] = out.bins++;
        out.bin_of.resize(in.items.size());
        for (size_t x = 0; x < in.items.size(); ++x)
            out.bin_of[x] = renumber[size_t(bin_of[x])];
        return true;
    }

    // Colour look-ups of the last run, which heuristic_packing subtracts from its total budget.
    uint64_t work = 0; // of the last run

  private:
    const instance& in;
    const int k;
    std::vector<uint32_t> count; // per bin and colour: items holding it
    std::vector<int> size;       // distinct colours per bin
    // Items of each bin; with pos, removing one takes constant time.
    std::vector<std::vector<uint32_t>> members;
    std::vector<uint32_t> pos; // of an item in its bin's members
    std::vector<int> tabu;     // the bin an item last had to leave
    std::vector<int> rank;     // tie order of the bins, shuffled per run
    std::vector<int> bin_of;

    // Most shared colours, then the smallest union, then the bin ranked first.
    bool better(int shared, int uni, int b, int best_shared, int best_union, int best) const
    {
        if (shared != best_shared)
            return shared > best_shared;
        if (uni != best_union)
            return uni < best_union;
        return rank[size_t(b)] < rank[size_t(best)];
    }

    void insert(uint32_t x, int b)
    {
        // A colour whose count rises from 0 adds one to the bin's distinct size.
        uint32_t* cb = &count[size_t(b) * in.colours];
        for (uint32_t c : in.items[x])
            if (cb[c]++ == 0)
                ++size[size_t(b)];
        bin_of[x] = b;
        pos[x] = uint32_t(members[size_t(b)].size());
        members[size_t(b)].push_back(x);
    }

    void remove(uint32_t x)
    {
        const int b = bin_of[x];
        uint32_t* cb = &count[size_t(b) * in.colours];
        for (uint32_t c : in.items[x])
            if (--cb[c] == 0)
                --size[size_t(b)];
        std::vector<uint32_t>& m = members[size_t(b)];
        // Swap-remove: the last member takes x's place, and its pos is updated before the pop.
        m[pos[x]] = m.back();
        pos[m.back()] = pos[x];
        m.pop_back();
        bin_of[x] = unplaced;
    }
};

// Items that pairwise do not fit together need a bin each.
bool conflict(item a, item b, int cap)
{
    // Merges the two ascending lists to count shared colours. With cap 4, {1,2,3} and {3,4,5} have
    // a union of 5, so they conflict.
    size_t shared = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j])
            ++i;
        else if (b[j] < a[i])
            ++j;
        else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return a.size() + b.size() - shared > size_t(cap);
}

// A clique Q of pairwise conflicting items needs |Q| bins, whose free slots
// take at most sum(cap - |item|) of the colours outside Q; the rest need
// further bins. Greedy cliques from the first few of the largest items.
int clique_bound(const instance& in, std::vector<uint32_t>& best)
{
    // Only the first 2048 items, which are the largest, are searched, and at most 16 of them start
    // a clique. The largest bound over all starts is kept, together with its clique in `best`.
    constexpr size_t pool = 2048, starts = 16;
    const size_t m = std::min(in.items.size(), pool);
    int bound = 0;
    best.clear();
    std::vector<uint32_t> clique;
    std::vector<uint64_t> bits(in.words);
    for (size_t first = 0; first < std::min(m, starts); ++first) {
        clique.assign(1, uint32_t(first));
        // Greedy: y joins when it conflicts with every member so far.
        for (size_t y = 0; y < m; ++y) {
            if (y == first)
                continue;
            bool all = true;
            for (uint32_t x : clique)
                if (!conflict(in.items[x], in.items[y], in.cap)) {
                    all = false;
                    break;
                }
            if (all)
                clique.push_back(uint32_t(y));
        }
        std::fill(bits.begin(), bits.end(), 0);
        int64_t covered = 0, free_slots = 0;
        for (uint32_t x : clique) {
            free_slots += in.cap - int64_t(in.items[x].size());
            for (uint32_t c : in.items[x])
                if (!test_bit(bits.data(), c)) {
                    set_bit(bits.data(), c);
                    ++covered;
                }
        }
        // Cap 4 with two disjoint items of 3 colours gives covered 6 and free slots 2. With 12
        // colours, the remaining 4 need ceil(4 / 4) = 1 more bin, so the bound is 3.
        const int64_t b =
            int64_t(clique.size()) + ceil_div(int64_t(in.colours) - covered - free_slots, in.cap);
        if (b > bound) {
            bound = int(b);
            best = clique;
        }
    }
    return bound;
}

// Work budgets of the heuristics, in colour look-ups: one overload-and-remove
// run gets a few passes over the items, all runs of a packing share a total.
constexpr uint64_t fit_budget = uint64_t(1) << 26;
// One overload run gets 2^14 look-ups plus 64 per colour entry, capped at 2^22; all runs of a
// packing together get 2^25.
constexpr uint64_t overload_run_base = uint64_t(1) << 14;
constexpr uint64_t overload_run_per_entry = 64;
constexpr uint64_t overload_run_max = uint64_t(1) << 22;
constexpr uint64_t overload_total = uint64_t(1) << 25;
// Bits of the subset index (colours x items) beyond which subsets stay in.
constexpr uint64_t subset_index_bits = uint64_t(1) << 28;

// Drops items contained in a larger one (distinct items of equal size cannot
// contain each other). Per colour, a bitset of the kept items holding it: an
// item is covered when the AND over its colours meets a larger kept item.
item_list drop_subsets(item_list items, uint32_t colours)
{
    // Requires items sorted by size descending, so the kept items that are strictly larger are
    // always the first `larger` entries of `kept`.
    const size_t m = items.size();
    const size_t words = words_for(m);
    // With no items, or an index past the size limit, the items come back unchanged.
    if (m == 0 || uint64_t(colours) * words * 64 > subset_index_bits)
        return items;
    std::vector<uint64_t> index(size_t(colours) * words, 0);
    item_list kept;
    size_t larger = 0; // kept items larger than the current one
    for (size_t x = 0; x < m; ++x) {
        // When the size drops, every item kept so far is strictly larger than the current one.
        if (x > 0 && items[x].size() < items[x - 1].size())
            larger = kept.size();
        bool covered = false;
        const size_t full = larger / 64, rest = larger % 64;
        for (size_t w = 0; w <= full && !covered; ++w) {
            // Mask of the first `larger` kept items: with larger = 70, word 0 is all ones and word
            // 1 its low 6 bits.
            uint64_t acc = w < full ? ~uint64_t(0) : (uint64_t(1) << rest) - 1;
            for (uint32_t c : items[x]) {
                // ANDing over the item's colours leaves only the kept items that hold them all;
                // the loop stops early once nothing is left.
                acc &= index[size_t(c) * words + w];
                if (acc == 0)
                    break;
            }
            covered = acc != 0;
        }
        if (covered)
            continue;
        const size_t k = kept.size();
        // A kept item sets its bit k in the index row of each of its colours. A dropped item is
        // never indexed, because the kept item covering it covers anything it would.
        for (uint32_t c : items[x])
            index[size_t(c) * words + k / 64] |= uint64_t(1) << (k % 64);
        kept.add(items[x]);
    }
    return kept;
}

// Drops bins whose every item another bin holds whole, so each bin left is
// the only home of some item.
void drop_spare_bins(const instance& in, packing& p)
{
    // Requires every item to be placed. Bins are visited in order, and bits is never updated,
    // because moving an item to a bin that already holds all its colours leaves that bin's colours
    // unchanged.
    std::vector<uint64_t> bits = bin_bits(in, p);
    std::vector<std::vector<uint32_t>> members(size_t(p.bins));
    for (size_t x = 0; x < in.items.size(); ++x)
        members[size_t(p.bin_of[x])].push_back(uint32_t(x));
    std::vector<bool> live(size_t(p.bins), true);
    std::vector<int> home;
    for (int b = 0; b < p.bins; ++b) {
        home.clear();
        for (uint32_t x : members[size_t(b)]) {
            int other = -1;
            // Only live bins may take items, so of two bins that duplicate each other, only one
            // can be dropped.
            for (int o = 0; o < p.bins && other < 0; ++o)
                if (o != b && live[size_t(o)] &&
                    shared_colours(&bits[size_t(o) * in.words], in.items[x]) ==
                        int(in.items[x].size()))
                    other = o;
            if (other < 0)
                break;
            home.push_back(other);
        }
        // A single item with no other home keeps the whole bin.
        if (home.size() != members[size_t(b)].size())
            continue;
        live[size_t(b)] = false;
        for (size_t i = 0; i < home.size(); ++i) {
            p.bin_of[members[size_t(b)][i]] = home[i];
            members[size_t(home[i])].push_back(members[size_t(b)][i]);
        }
    }
    // Live bins are renumbered in order, and every item's bin follows.
    std::vector<int> renumber(size_t(p.bins), unplaced);
    int bins = 0;
    for (int b = 0; b < p.bins; ++b)
        if (live[size_t(b)])
            renumber[size_t(b)] = bins++;
    for (int& b : p.bin_of)
        b = renumber[size_t(b)];
    p.bins = bins;
}

std::vector<uint32_t> identity_order(size_t m)
{
    std::vector<uint32_t> order(m);
    for (size_t x = 0; x < m; ++x)
        order[x] = uint32_t(x);
    return order;
}

// The best packing the heuristics find, into at most max_bins bins and down
// to lower_bound; bins == 0 when none fits.
packing heuristic_packing(const instance& in, int max_bins, int lower_bound, int restarts)
{
    const size_t m = in.items.size();
    packing best, partial, p;
    size_t partial_left = std::numeric_limits<size_t>::max();
    // Keeps the complete packing with the fewest bins. Among incomplete ones it keeps the one
    // leaving the fewest items unplaced, which serves as a start when nothing complete exists.
    auto consider = [&](bool complete) {
        if (complete) {
            if (best.bins == 0 || p.bins < best.bins)
                best = p;
            return;
        }
        const size_t left = count_unplaced(p);
        if (left < partial_left) {
            partial_left = left;
            partial = p;
        }
    };
    // Stops early once a packing reaches the lower bound, since no packing can use fewer bins.
    auto done = [&] { return best.bins != 0 && best.bins <= lower_bound; };
    consider(greedy_fill(in, max_bins, p));
    if (!done())
        consider(fit_decreasing(in, fit_rule::first, max_bins, fit_budget, p));
    if (!done())
        consider(fit_decreasing(in, fit_rule::most_shared, max_bins, fit_budget, p));

    const uint64_t entries = in.items.colours.size();
    // For example, 1000 colour entries give 16384 + 64000 = 80384 look-ups per run.
    const uint64_t per_run =
        std::min(overload_run_max, overload_run_base + overload_run_per_entry * entries);
    uint64_t total = overload_total;
    auto run = [&](overload_remove& oar, const packing& start, const std::vector<uint32_t>& order,
                   prng* rng) {
        // Each run gets the smaller of its own budget and what is left of the total. Its work is
        // charged afterwards, without taking total below 0.
        const bool packed = oar.run(start, order, std::min(per_run, total), rng, p);
        total -= std::min(total, oar.work);
        return packed;
    };
    const std::vector<uint32_t> canonical = identity_order(m);
    packing empty;
    empty.bin_of.assign(m, unplaced);
    std::vector<uint32_t> order;
    for (;;) {
        // Each round aims for one bin fewer than the best so far, or for max_bins while no
        // complete packing exists. It ends below the lower bound, at zero bins, or once the total
        // budget is spent.
        const int k = best.bins == 0 ? max_bins : best.bins - 1;
        if (k < lower_bound || k < 1 || total == 0)
            break;
        overload_remove oar(in, k);
        bool found = false;
        if (best.bins == 0) {
            // Without a complete packing, the only start is the best partial one, if any was
            // recorded.
            if (partial.bin_of.size() == m)
                found = run(oar, partial, canonical, nullptr);
        } else {
            // Dissolve the bins with the fewest items first.
            std::vector<std::pair<size_t, int>> sizes(size_t(best.bins));
            for (int b = 0; b < best.bins; ++b)
                sizes[size_t(b)] = {0, b};
            for (int b : best.bin_of)
                ++sizes[size_t(b)].first;
            std::sort(sizes.begin(), sizes.end());
            for (int r = 0; r < std::min(restarts, best.bins) && !found && total > 0; ++r) {
                const int gone = sizes[size_t(r)].second;
                packing start = best;
                for (int& b : start.bin_of)
                    b = b == gone ? unplaced : b > gone ? b - 1 : b;
                start.bins = best.bins - 1;
                // Odd seeds here and even seeds below keep the two kinds of restart from drawing
                // the same numbers; restart 0 passes no rng, so ties go by bin order.
                prng rng{uint64_t(r) * 2 + 1};
                found = run(oar, start, canonical, r == 0 ? nullptr : &rng);
            }
        }
        // Falls back to starting with nothing placed, shuffling the item order after the first
        // try.
        for (int r = 0; r < restarts && !found && total > 0; ++r) {
            prng rng{uint64_t(r) * 2 + 2};
            order = canonical;
            if (r > 0)
                shuffle(order, rng);
            found = run(oar, empty, order, &rng);
        }
        // A failure at k ends the search; a success adopts the packing and tries one bin fewer.
        if (!found)
            break;
        best = p;
    }
    return best;
}

pack_result fail(pack_error kind, std::string message)
{
    pack_result r;
    r.kind = kind;
    r.error = std::move(message);
    return r;
}

} // namespace

pack_result pack_palettes(const std::vector<colour_set>& sets, const pack_limits& limits,
                          const pack_options& options)
{
    // Bad limits produce an error result instead of a throw. usable may be below colours_per_line,
    // leaving slots unused.
    if (limits.lines < 1 || limits.lines > max_pack_lines || limits.colours_per_line < 1 ||
        limits.colours_per_line > max_pack_colours_per_line || limits.usable < 1 ||
        limits.usable > limits.colours_per_line)
        return fail(pack_error::bad_limits, "palette limits out of range");
    // Set numbers plus one must fit in the uint32_t entries of seen_in.
    if (sets.size() >= (size_t(1) << 31))
        throw std::length_error("too many colour sets to pack");
    const size_t n = sets.size();
    const int cap = limits.usable;

    // Colour numbers in order of first appearance, each set's distinct ones.
    key_table table;
    std::vector<size_t> offset(n + 1, 0);
    uint64_t entries = 0;
    for (const colour_set& s : sets) {
        entries += s.colours.size();
        // Offsets into ids must stay below 2^32.
        if (entries >= (uint64_t(1) << 32))
            throw std::length_error("too many colours to pack");
    }
    std::vector<uint32_t> ids;
    ids.reserve(size_t(entries));
    std::vector<uint32_t> seen_in; // per colour: the last set that had it, plus 1
    pack_result result;
    for (size_t i = 0; i < n; ++i) {
        const size_t begin = ids.size();
        for (uint32_t key : sets[i].colours) {
            const uint32_t c = table.find_or_add(key);
            // find_or_add numbers colours densely, so a new colour's number is exactly
            // seen_in.size().
            if (c == seen_in.size())
                seen_in.push_back(0);
            // Repeats inside one set are skipped without clearing anything per set: if set 3 lists
            // c twice, the first time stores 4 and the second is skipped.
            if (seen_in[c] == i + 1)
                continue;
            seen_in[c] = uint32_t(i + 1);
            ids.push_back(c);
        }
        offset[i + 1] = ids.size();
        const size_t count = ids.size() - begin;
        if (count > size_t(cap)) {
            // Every oversized set is counted, but only the first options.max_reported are listed.
            if (result.oversized.size() < options.max_reported)
                result.oversized.push_back({i, count});
            ++result.oversized_count;
        }
    }
    if (result.oversized_count > 0) {
        result.kind = pack_error::set_too_large;
        result.error = oversized_sets_error(result.oversized_count, cap);
        return result;
    }
    const uint32_t colours = uint32_t(table.keys.size());
    result.line_of_set.assign(n, 0);
    if (colours == 0) {
        result.ok = result.optimal = true;
        return result;
    }
    auto too_many_lines = [&](int lower_bound, int found) {
        pack_result r = fail(pack_error::too_many_lines,
                             too_many_lines_error(lower_bound, found, limits.lines));
        r.lower_bound = lower_bound;
        r.lines_found = found;
        return r;
    };
    // No line holds more than cap colours, so 40 colours with cap 15 need at least 3 lines.
    const int64_t colour_bound = ceil_div(colours, cap);
    if (colour_bound > limits.lines)
        return too_many_lines(int(std::min<int64_t>(colour_bound, INT32_MAX)), 0);

    // Numbers by key from here on, so that the order of the sets does not count.
    std::vector<uint32_t> by_key(colours), canonical(colours);
    // canonical maps each first-appearance number to its rank among the keys, so colour numbers
    // rise with the key whatever the order of the sets.
    for (uint32_t c = 0; c < colours; ++c)
        by_key[c] = c;
    std::sort(by_key.begin(), by_key.end(),
              [&](uint32_t a, uint32_t b) { return table.keys[a] < table.keys[b]; });
    for (uint32_t r = 0; r < colours; ++r)
        canonical[by_key[r]] = r;
    for (uint32_t& c : ids)
        c = canonical[c];
    for (size_t i = 0; i < n; ++i)
        sort_short(ids.data() + offset[i], ids.data() + offset[i + 1]);

    // The sets with colours, largest first, then in lexicographic order, so
    // that equal ones fall together. The key holds the size and the first
    // colours: most comparisons stay in registers.
    auto colours_of = [&](size_t i) {
        return item{ids.data() + offset[i], offset[i + 1] - offset[i]};
    };
    int id_bits = 1;
    // id_bits is the width needed for colour numbers: 300 colours give 9 bits, and per_key is then
    // 55 / 9 = 6 colours in the key.
    while ((uint64_t(1) << id_bits) < colours)
        ++id_bits;
    const int per_key = 55 / id_bits;
    std::vector<std::pair<uint64_t, uint32_t>> order;
    for (size_t i = 0; i < n; ++i) {
        const item c = colours_of(i);
        if (c.empty())
            continue;
        // The top bits hold max_pack_colours_per_line minus the size, so larger sets get smaller
        // keys and sort first.
        uint64_t key = uint64_t(max_pack_colours_per_line - c.size()) << 55;
        for (size_t j = 0; j < std::min(c.size(), size_t(per_key)); ++j)
            key |= uint64_t(c[j]) << (55 - id_bits * int(j + 1));
        order.emplace_back(key, uint32_t(i));
    }
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        // Equal keys fall back to a full lexicographic comparison, which separates sets that share
        // their first per_key colours.
        if (a.first != b.first)
            return a.first < b.first;
        const item ca = colours_of(a.second), cb = colours_of(b.second);
        return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
    });

    // Distinct sets in that order.
    constexpr uint32_t no_colours = UINT32_MAX;
    std::vector<uint32_t> distinct_of(n, no_colours);
    item_list distinct;
    distinct.colours.reserve(ids.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const item c = colours_of(order[k].second);
        // Equal sets are adjacent after the sort, and differing keys settle most cases before any
        // colours are compared.
        if (k == 0 || order[k].first != order[k - 1].first ||
            !std::ranges::equal(c, colours_of(order[k - 1].second)))
            distinct.add(c);
        distinct_of[order[k].second] = uint32_t(distinct.size() - 1);
    }
    const size_t distinct_count = distinct.size();

    instance in;
    in.cap = cap;
    in.colours = colours;
    in.words = words_for(colours);
    // drop_subsets may remove contained sets, so distinct_of no longer indexes in.items; lines are
    // therefore found later by colour, not by bin_of.
    in.items = drop_subsets(std::move(distinct), colours);

    std::vector<uint32_t> clique;
    int lower_bound = int(std::max<int64_t>(colour_bound, clique_bound(in, clique)));
    auto not_packed = [&](int bound) {
        packing p;
        // This packing may use up to four times max_pack_lines, ignoring limits.lines, so the
        // message can say how many lines one packing needs; it reports 0 when even that fails.
        const int max_bins = 4 * max_pack_lines;
        const bool found = fit_decreasing(in, fit_rule::most_shared, max_bins, fit_budget, p);
        return too_many_lines(bound, found ? p.bins : 0);
    };
    if (lower_bound > limits.lines)
        return not_packed(lower_bound);

    packing best = heuristic_packing(in, limits.lines, lower_bound, std::max(options.restarts, 0));
    uint64_t nodes_left = options.search_nodes;
    // The search runs only when the heuristics found nothing or stopped above the bound;
    // nodes_left is what it leaves of options.search_nodes.
    if (best.bins == 0 || best.bins > lower_bound)
        search_fewer_bins(in, clique, limits.lines, lower_bound, nodes_left, best);
    const uint64_t nodes = options.search_nodes - nodes_left;
    if (best.bins == 0) {
        pack_result r = not_packed(lower_bound);
        r.search_nodes = nodes;
        return r;
    }
    // After this, every bin is the only home of some item.
    drop_spare_bins(in, best);

    // Number the bins in order of first use, and give each set its first line.
    const std::vector<uint64_t> bits = bin_bits(in, best);
    auto holds = [&](int bin, size_t set) {
        const uint64_t* w = &bits[size_t(bin) * in.words];
        for (size_t j = offset[set]; j < offset[set + 1]; ++j)
            if (!test_bit(w, ids[j]))
                return false;
        return true;
    };
    std::vector<int> number(size_t(best.bins), unplaced), bin_of_number;
    std::vector<int> line_of_distinct(distinct_count, unplaced);
    // Sets are visited in input order, and each distinct set chooses once: first among bins
    // already numbered, then the first unnumbered bin holding it, which takes the next line
    // number. Sets dropped as subsets find a line the same way, since their container's bin holds
    // all their colours.
    for (size_t i = 0; i < n; ++i) {
        if (distinct_of[i] == no_colours)
            continue;
        int& line = line_of_distinct[distinct_of[i]];
        if (line == unplaced) {
            for (size_t l = 0; l < bin_of_number.size() && line == unplaced; ++l)
                if (holds(bin_of_number[l], i))
                    line = int(l);
            for (int b = 0; b < best.bins && line == unplaced; ++b)
                if (number[size_t(b)] == unplaced && holds(b, i)) {
                    line = number[size_t(b)] = int(bin_of_number.size());
                    bin_of_number.push_back(b);
                }
        }
        result.line_of_set[i] = line;
    }
    // Each bin is some item's only home, so every bin has a number by now.
    for (int b : bin_of_number) {
        // Each line lists its colours in the order they first appeared in the sets, found by
        // mapping ranks back through by_key.
        std::vector<uint32_t> seen; // first-appearance numbers
        for (uint32_t c = 0; c < colours; ++c)
            if (test_bit(&bits[size_t(b) * in.words], c))
                seen.push_back(by_key[c]);
        std::sort(seen.begin(), seen.end());
        std::vector<uint32_t>& line = result.lines.emplace_back();
        for (uint32_t c : seen)
            line.push_back(table.keys[c]);
    }
    result.ok = true;
    result.lower_bound = lower_bound;
    // Optimal means the line count reached the lower bound, not that the search ran to its end.
    result.optimal = int(result.lines.size()) <= lower_bound;
    result.search_nodes = nodes;
    return result;
}

line_finder make_line_finder(const std::vector<std::vector<uint32_t>>& lines)
{
    // colours is the sorted, unique union of all lines, and masks holds, for each colour, a bitset
    // over the lines that contain it.
    line_finder f;
    f.line_count = lines.size();
    f.words = words_for(lines.size());
    for (const auto& line : lines)
        f.colours.insert(f.colours.end(), line.begin(), line.end());
    std::sort(f.colours.begin(), f.colours.end());
    f.colours.erase(std::unique(f.colours.begin(), f.colours.end()), f.colours.end());
    f.masks.assign(f.colours.size() * f.words, 0);
    for (size_t l = 0; l < lines.size(); ++l)
        for (uint32_t key : lines[l]) {
            const size_t c = size_t(std::lower_bound(f.colours.begin(), f.colours.end(), key) -
                                    f.colours.begin());
            f.masks[c * f.words + l / 64] |= uint64_t(1) << (l % 64);
        }
    return f;
}

std::vector<int> candidate_lines(const line_finder& finder, const colour_set& set)
{
    // Starts from every line and ANDs in the masks of the set's colours. A colour found in no line
    // gives no candidate, and a set with no colours keeps every line; bits above line_count in the
    // last word are never read.
    std::vector<uint64_t> acc(finder.words, ~uint64_t(0));
    for (uint32_t key : set.colours) {
        const auto it = std::lower_bound(finder.colours.begin(), finder.colours.end(), key);
        if (it == finder.colours.end() || *it != key)
            return {};
        const uint64_t* mask = &finder.masks[size_t(it - finder.colours.begin()) * finder.words];
        for (size_t w = 0; w < finder.words; ++w)
            acc[w] &= mask[w];
    }
    std::vector<int> lines;
    for (size_t l = 0; l < finder.line_count; ++l)
        if ((acc[l / 64] >> (l % 64)) & 1)
            lines.push_back(int(l));
    return lines;
}
