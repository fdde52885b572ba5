#include "palette/pack_search.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// Past this many lines the exact search could prove nothing anyway, and each
// of its nodes would look at every line.
constexpr int max_search_lines = 64;

enum class search_outcome { found, none, out_of_budget };

// Branch and bound for a packing into at most `target` bins. The clique goes
// first, one new bin each; then the items largest first. An item that an open
// bin holds already goes there (that changes no bin); otherwise it tries the
// bins it fits, most shared first, then one new bin. A node is cut when the
// open bins plus ceil((uncovered colours - free slots) / cap) exceed the target.
class exact_search {
  public:
    exact_search(const instance& in, const std::vector<uint32_t>& clique) : in(in), q(clique.size())
    {
        seq = clique;
        std::vector<bool> in_clique(in.items.size(), false);
        for (uint32_t x : clique)
            in_clique[x] = true;
        for (size_t x = 0; x < in.items.size(); ++x)
            if (!in_clique[x])
                seq.push_back(uint32_t(x));
        holders.assign(in.colours, 0);
        for (uint32_t c : in.items.colours)
            ++holders[c];
    }

    // Not inlined into its caller: the node loop needs the registers.
    [[gnu::noinline]] search_outcome run(int target, uint64_t& nodes_left, packing& out)
    {
        const size_t m = seq.size();
        if (q > size_t(target))
            return search_outcome::none;
        bits.assign(size_t(target) * in.words, 0);
        size.assign(size_t(target), 0);
        in_bins.assign(in.colours, 0);
        left = holders;
        uncovered = int64_t(in.colours);
        free_slots = 0;
        open = 0;
        this->target = target;
        frames.assign(m, frame{});
        choices.clear();
        undo.clear();

        size_t d = 0;
        prepare(0);
        for (;;) {
            if (d == m) {
                out.bins = open;
                out.bin_of.assign(m, unplaced);
                for (size_t i = 0; i < m; ++i)
                    out.bin_of[seq[i]] = frames[i].bin;
                return search_outcome::found;
            }
            frame& f = frames[d];
            if (f.next < f.end) {
                if (nodes_left == 0)
                    return search_outcome::out_of_budget;
                --nodes_left;
                assign(d, choices[f.next++]);
                if (open + ceil_div(uncovered - free_slots, in.cap) <= target) {
                    if (++d < m)
                        prepare(d);
                    continue;
                }
                unassign(d);
                continue;
            }
            choices.resize(f.begin);
            if (d == 0)
                return search_outcome::none;
            --d;
            unassign(d);
        }
    }

  private:
    struct frame {
        size_t begin = 0, end = 0, next = 0; // its choices
        size_t undo = 0;                     // colours its assignment added
        int bin = unplaced;
        bool opened = false;
    };

    const instance& in;
    const size_t q;
    std::vector<uint32_t> seq;
    std::vector<uint32_t> holders; // items per colour

    int target = 0;
    std::vector<uint64_t> bits;
    std::vector<int> size;
    std::vector<uint32_t> in_bins; // bins per colour
    std::vector<uint32_t> left;    // unassigned items per colour
    int64_t uncovered = 0;         // colours of unassigned items in no bin
    int64_t free_slots = 0;
    int open = 0;
    std::vector<frame> frames;
    std::vector<int> choices;
    std::vector<uint32_t> undo;
    std::vector<std::pair<int, int>> fits;

    bool counts(uint32_t c) const { return left[c] > 0 && in_bins[c] == 0; }

    void prepare(size_t d)
    {
        frame& f = frames[d];
        f.begin = f.next = choices.size();
        const item colours_of = in.items[seq[d]];
        const int s = int(colours_of.size());
        if (d < q) {
            choices.push_back(open);
        } else {
            fits.clear();
            int holder = -1;
            for (int b = 0; b < open && holder < 0; ++b) {
                const int shared = shared_colours(&bits[size_t(b) * in.words], colours_of);
                if (shared == s)
                    holder = b;
                else if (size[size_t(b)] + s - shared <= in.cap)
                    fits.emplace_back(-shared, b);
            }
            if (holder >= 0) {
                choices.push_back(holder);
            } else {
                std::sort(fits.begin(), fits.end());
                for (const auto& fb : fits)
                    choices.push_back(fb.second);
                if (open < target)
                    choices.push_back(open);
            }
        }
        f.end = choices.size();
    }

    void assign(size_t d, int b)
    {
        frame& f = frames[d];
        f.bin = b;
        f.opened = b == open;
        f.undo = undo.size();
        if (f.opened) {
            ++open;
            free_slots += in.cap;
        }
        uint64_t* w = &bits[size_t(b) * in.words];
        for (uint32_t c : in.items[seq[d]]) {
            const bool was = counts(c);
            if (!test_bit(w, c)) {
                set_bit(w, c);
                ++in_bins[c];
                ++size[size_t(b)];
                --free_slots;
                undo.push_back(c);
            }
            --left[c];
            uncovered += int64_t(counts(c)) - int64_t(was);
        }
    }

    void unassign(size_t d)
    {
        frame& f = frames[d];
        uint64_t* w = &bits[size_t(f.bin) * in.words];
        size_t u = f.undo;
        for (uint32_t c : in.items[seq[d]]) {
            const bool was = counts(c);
            ++left[c];
            if (u < undo.size() && undo[u] == c) {
                ++u;
                clear_bit(w, c);
                --in_bins[c];
                --size[size_t(f.bin)];
                ++free_slots;
            }
            uncovered += int64_t(counts(c)) - int64_t(was);
        }
        undo.resize(f.undo);
        if (f.opened) {
            --open;
            free_slots -= in.cap;
        }
    }
};

} // namespace

void search_fewer_bins(const instance& in, const std::vector<uint32_t>& clique, int max_bins,
                       int& lower_bound, uint64_t& nodes_left, packing& best)
{
    exact_search search(in, clique);
    packing p;
    for (;;) {
        const int target = best.bins == 0 ? max_bins : best.bins - 1;
        if (target < lower_bound || target > max_search_lines)
            break;
        const search_outcome o = search.run(target, nodes_left, p);
        if (o == search_outcome::out_of_budget)
            break;
        if (o == search_outcome::none) {
            lower_bound = target + 1;
            break;
        }
        best = p;
    }
}
