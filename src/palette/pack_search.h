#pragma once
// The exact search of the palette packer: branch and bound that either packs
// the items into a target number of bins or proves that they do not fit. Its
// budget counts nodes, never time, so that every machine finds the same.

#include "palette/pack_model.h"

#include <cstdint>
#include <vector>

// Improves `best` (bins 0: none found yet) by exact search, one bin fewer at
// a time, down to `lower_bound`, and raises `lower_bound` where it proves
// that one bin fewer is impossible. With no packing yet it searches for one
// into `max_bins`. Every node is taken from `nodes_left`; it stops when they
// run out.
void search_fewer_bins(const instance& in, const std::vector<uint32_t>& clique, int max_bins,
                       int& lower_bound, uint64_t& nodes_left, packing& best);
