#include "palette/pack_search.h"

#include <algorithm>

exact_search::exact_search(const instance& in, const std::vector<uint32_t>& clique)
    : in(in), q(clique.size())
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

search_outcome exact_search::run(int target, uint64_t& nodes_left, packing& out)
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

void exact_search::prepare(size_t d)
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

void exact_search::assign(size_t d, int b)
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

void exact_search::unassign(size_t d)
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
