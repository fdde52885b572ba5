#pragma once
// The exact search of the palette packer: branch and bound that either packs
// the items into a target number of bins or proves that they do not fit. Its
// budget counts nodes, never time, so that every machine finds the same.

#include "palette/pack_model.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

enum class search_outcome { found, none, out_of_budget };

// Branch and bound for a packing into at most `target` bins. The clique goes
// first, one new bin each; then the items largest first. An item that an open
// bin holds already goes there (that changes no bin); otherwise it tries the
// bins it fits, most shared first, then one new bin. A node is cut when the
// open bins plus ceil((uncovered colours - free slots) / cap) exceed the target.
class exact_search {
  public:
    exact_search(const instance& in, const std::vector<uint32_t>& clique);

    // A packing into at most `target` bins in `out`, or none; each node
    // taken from `nodes_left`.
    search_outcome run(int target, uint64_t& nodes_left, packing& out);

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

    // The choices of depth d: the bins its item may go to.
    void prepare(size_t d);

    void assign(size_t d, int b);

    void unassign(size_t d);
};
