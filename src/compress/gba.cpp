// The GBA BIOS formats: LZ77 (type 1), Huffman (type 2) and RLE (type 3),
// each behind a 4-byte header with the 24-bit unpacked size and padded with
// zeros to a multiple of 4 bytes.

#include "compress/encoders.h"
#include "compress/matches.h"
#include "compress/window_minimum.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

constexpr size_t gba_max_size = 0xFFFFFF;

std::vector<uint8_t> gba_header(const char* format, int type_byte, size_t size)
{
    if (size > gba_max_size)
        throw std::length_error(std::string(format) + ": " + std::to_string(size) +
                                " bytes do not fit the 24-bit size of the GBA header (at most " +
                                std::to_string(gba_max_size) + ")");
    return {uint8_t(type_byte), uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)};
}

void pad_to_word(std::vector<uint8_t>& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// LZ77: a literal costs 9 bits and a match 17, flag bits included. The
// stream holds ceil(bits / 8) bytes, so the least bits give the least bytes.
constexpr uint32_t lz77_min = 3, lz77_max = 18, lz77_window = 4096;

} // namespace

std::vector<uint8_t> compress_lz77(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out = gba_header("lz77", 0x10, size);
    const uint32_t n = uint32_t(size);

    // The longest match at each position, never at distance 1: the BIOS VRAM
    // routine writes halfwords, so the byte just before is not there yet.
    // Searching before inserting the previous position keeps it out of reach.
    // Every length up to the longest is relaxed at that one distance, since
    // all matches cost the same.
    match_tree<uint8_t> tree;
    match_tree_init(tree, data, n, lz77_window, lz77_max, 64);
    match found[lz77_max + 1];
    constexpr uint32_t ring = 32, unreached = UINT32_MAX;
    std::array<uint32_t, ring> cost;
    cost.fill(unreached);
    cost[0] = 0;
    std::vector<uint8_t> taken(size_t(n) + 1, 0); // length of the block ending here
    std::vector<uint16_t> distance(n, 0);
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t here = cost[p % ring];
        cost[p % ring] = unreached;
        auto relax = [&](uint32_t length, uint32_t c) {
            uint32_t& target = cost[(p + length) % ring];
            if (c < target) {
                target = c;
                taken[p + length] = uint8_t(length);
            }
        };
        relax(1, here + 9);
        const size_t count = match_tree_search<uint8_t, false>(tree, p, found);
        if (count > 0) {
            distance[p] = uint16_t(found[count - 1].distance);
            for (uint32_t length = lz77_min; length <= found[count - 1].length; ++length)
                relax(length, here + 17);
        }
        if (p > 0)
            match_tree_search<uint8_t, true>(tree, p - 1, found);
    }

    std::vector<uint32_t> starts; // of the blocks, last first
    for (uint32_t p = n; p > 0;) {
        p -= taken[p];
        starts.push_back(p);
    }
    size_t flags = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (i % 8 == 0) {
            flags = out.size();
            out.push_back(0);
        }
        const uint32_t p = starts[starts.size() - 1 - i];
        const uint32_t length = taken[i + 1 < starts.size() ? starts[starts.size() - 2 - i] : n];
        if (length == 1) {
            out.push_back(data[p]);
        } else {
            out[flags] |= uint8_t(0x80 >> (i % 8));
            const uint32_t disp = distance[p] - 1u;
            out.push_back(uint8_t((length - lz77_min) << 4 | disp >> 8));
            out.push_back(uint8_t(disp));
        }
    }
    pad_to_word(out);
    return out;
}

// RLE: a literal block is 1 + k bytes for k = 1..128, a run of 3..130 equal
// bytes is 2. The least cost of the first i bytes takes the best block ending
// at i; both minimums come from sliding windows.
std::vector<uint8_t> compress_rle(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out = gba_header("rle", 0x30, size);
    const uint32_t n = uint32_t(size);
    // The block ending at each position: bit 7 set for a run of (bits 0-6) + 3
    // bytes, else (bits 0-6) + 1 literals.
    std::vector<uint8_t> taken(size_t(n) + 1, 0);
    window_minimum literals, runs; // keys: cost - start, and cost
    std::array<uint32_t, 4> recent{};
    uint32_t run_start = 0;
    literals.push(0, 0);
    for (uint32_t i = 1; i <= n; ++i) {
        if (i >= 2 && data[i - 1] != data[i - 2])
            run_start = i - 1;
        if (i >= 3 && i - 3 >= run_start)
            runs.push(i - 3, recent[(i - 3) % 4]);
        runs.drop_below(std::max(run_start, i > 130 ? i - 130 : 0));
        literals.drop_below(i > 128 ? i - 128 : 0);
        uint32_t cost = uint32_t(literals.best().key + i + 1);
        taken[i] = uint8_t(i - literals.best().index - 1);
        if (!runs.empty() && runs.best().key + 2 < cost) {
            cost = uint32_t(runs.best().key + 2);
            taken[i] = uint8_t(0x80 | (i - runs.best().index - 3));
        }
        recent[i % 4] = cost;
        literals.push(i, int64_t(cost) - i);
    }

    std::vector<uint32_t> ends;
    for (uint32_t i = n; i > 0;) {
        ends.push_back(i);
        i -= taken[i] & 0x80 ? (taken[i] & 0x7F) + 3 : taken[i] + 1;
    }
    uint32_t start = 0;
    for (size_t k = ends.size(); k-- > 0;) {
        const uint32_t end = ends[k];
        out.push_back(taken[end]);
        if (taken[end] & 0x80)
            out.push_back(data[start]);
        else
            out.insert(out.end(), data + start, data + end);
        start = end;
    }
    pad_to_word(out);
    return out;
}

namespace {

// Huffman. The tree table stores each inner node's two children as a pair of
// bytes after the node, at most 64 pairs on (a 6-bit offset); with 256
// symbols a breadth-first layout breaks that, so the pairs are placed one by
// one, depth first where there is slack and most urgent first where there is
// not.
struct huff_node {
    uint32_t weight;
    int child[2]; // -1 for a leaf
    int symbol;
};

constexpr int pair_reach = 64;

// Places the child pair of every inner node; returns false when some pair
// cannot be kept within reach. pair_of[node] is the pair index (root's: 1..64).
bool lay_out_tree(const std::vector<huff_node>& nodes, int root, std::vector<int>& pair_of)
{
    struct waiting {
        int node;
        int deadline;
    };
    std::vector<waiting> open{{root, pair_reach}};
    pair_of.assign(nodes.size(), -1);
    int inner = 0;
    for (const huff_node& node : nodes)
        inner += node.child[0] >= 0;
    for (int slot = 1; slot <= inner; ++slot) {
        if (open.empty())
            return false;
        // The newest node keeps the layout depth first; take it when the rest
        // can still be placed in deadline order after it, else the most urgent.
        std::vector<int> deadlines;
        for (size_t i = 0; i + 1 < open.size(); ++i)
            deadlines.push_back(open[i].deadline);
        std::sort(deadlines.begin(), deadlines.end());
        bool newest_fits = true;
        for (size_t i = 0; i < deadlines.size(); ++i)
            newest_fits = newest_fits && deadlines[i] >= slot + 1 + int(i);
        size_t pick = open.size() - 1;
        if (!newest_fits)
            for (size_t i = 0; i < open.size(); ++i)
                if (open[i].deadline < open[pick].deadline)
                    pick = i;
        if (open[pick].deadline < slot)
            return false;
        const int node = open[pick].node;
        open.erase(open.begin() + ptrdiff_t(pick));
        pair_of[size_t(node)] = slot;
        for (int c : nodes[size_t(node)].child)
            if (nodes[size_t(c)].child[0] >= 0)
                open.push_back({c, slot + pair_reach});
    }
    return true;
}

// The Huffman tree of `weights` (symbols of weight 0 left out), its leaves
// ordered by weight then symbol so that equal inputs give equal trees.
int build_tree(const std::vector<uint32_t>& weights, std::vector<huff_node>& nodes)
{
    std::vector<int> leaves;
    for (size_t s = 0; s < weights.size(); ++s)
        if (weights[s] > 0) {
            leaves.push_back(int(nodes.size()));
            nodes.push_back({weights[s], {-1, -1}, int(s)});
        }
    std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) {
        return nodes[size_t(a)].weight < nodes[size_t(b)].weight;
    });
    // Two queues: sorted leaves and the merged nodes, which come out sorted.
    std::vector<int> merged;
    size_t li = 0, mi = 0;
    auto take = [&]() {
        if (mi == merged.size() || (li < leaves.size() && nodes[size_t(leaves[li])].weight <=
                                                              nodes[size_t(merged[mi])].weight))
            return leaves[li++];
        return merged[mi++];
    };
    while (leaves.size() - li + merged.size() - mi > 1) {
        const int a = take(), b = take();
        merged.push_back(int(nodes.size()));
        nodes.push_back({nodes[size_t(a)].weight + nodes[size_t(b)].weight, {a, b}, -1});
    }
    return merged.back();
}

// Code lengths of at most `limit` bits with the least total cost (package-merge).
std::vector<int> limited_lengths(const std::vector<uint32_t>& weights, int limit)
{
    struct item {
        uint64_t weight;
        std::vector<int> symbols;
    };
    std::vector<item> leaves;
    for (size_t s = 0; s < weights.size(); ++s)
        if (weights[s] > 0)
            leaves.push_back({weights[s], {int(s)}});
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const item& a, const item& b) { return a.weight < b.weight; });
    std::vector<item> list = leaves;
    for (int level = 1; level < limit; ++level) {
        std::vector<item> packages;
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            item p{list[i].weight + list[i + 1].weight, list[i].symbols};
            p.symbols.insert(p.symbols.end(), list[i + 1].symbols.begin(),
                             list[i + 1].symbols.end());
            packages.push_back(std::move(p));
        }
        std::vector<item> next;
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(),
                   std::back_inserter(next),
                   [](const item& a, const item& b) { return a.weight < b.weight; });
        list = std::move(next);
    }
    std::vector<int> lengths(weights.size(), 0);
    for (size_t i = 0; i < 2 * leaves.size() - 2; ++i)
        for (int s : list[i].symbols)
            ++lengths[size_t(s)];
    return lengths;
}

// A tree with the given code lengths: at each depth the leaves come first,
// by symbol, and the inner nodes after them.
int tree_from_lengths(const std::vector<int>& lengths, std::vector<huff_node>& nodes)
{
    int deepest = 0;
    for (int l : lengths)
        deepest = std::max(deepest, l);
    std::vector<int> level; // nodes of the level being built, from the bottom up
    for (int depth = deepest; depth >= 1; --depth) {
        std::vector<int> here;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == depth) {
                here.push_back(int(nodes.size()));
                nodes.push_back({0, {-1, -1}, int(s)});
            }
        for (size_t i = 0; i + 1 < level.size(); i += 2) {
            here.push_back(int(nodes.size()));
            nodes.push_back({0, {level[i], level[i + 1]}, -1});
        }
        level = std::move(here);
    }
    nodes.push_back({0, {level[0], level[1]}, -1});
    return int(nodes.size()) - 1;
}

} // namespace

std::vector<uint8_t> compress_huffman(const uint8_t* data, size_t size, int symbol_bits)
{
    std::vector<uint8_t> out =
        gba_header(symbol_bits == 8 ? "huffman" : "huffman4", 0x20 | symbol_bits, size);
    const int symbols = 1 << symbol_bits;
    const uint32_t per_byte = uint32_t(8 / symbol_bits);

    std::vector<uint32_t> weights(size_t(symbols), 0);
    for (size_t i = 0; i < size; ++i)
        for (uint32_t k = 0; k < per_byte; ++k)
            ++weights[(data[i] >> (k * symbol_bits)) & (symbols - 1)];
    // The BIOS fills whole 32-bit words, so the last word is completed with
    // copies of the commonest symbol, which has the shortest code.
    const size_t pad_bytes = (4 - size % 4) % 4;
    const int pad_symbol = int(std::max_element(weights.begin(), weights.end()) - weights.begin());
    weights[size_t(pad_symbol)] += uint32_t(pad_bytes * per_byte);
    // A tree needs two leaves; spare ones get symbols the data lacks.
    for (int s = 0, leaves = int(std::count_if(weights.begin(), weights.end(),
                                               [](uint32_t w) { return w > 0; }));
         leaves < 2; ++s)
        if (weights[size_t(s)] == 0) {
            weights[size_t(s)] = 1;
            ++leaves;
        }

    std::vector<huff_node> nodes;
    int root = build_tree(weights, nodes);
    std::vector<int> pair_of;
    if (!lay_out_tree(nodes, root, pair_of)) {
        // Shorter longest codes give bushier trees that fit; 8 bits always
        // fit, being at worst the complete tree.
        int deepest = 0;
        std::vector<int> lengths(weights.size(), 0);
        auto depths = [&](auto&& self, int node, int depth) -> void {
            const huff_node& h = nodes[size_t(node)];
            if (h.child[0] < 0) {
                lengths[size_t(h.symbol)] = depth;
                deepest = std::max(deepest, depth);
                return;
            }
            self(self, h.child[0], depth + 1);
            self(self, h.child[1], depth + 1);
        };
        depths(depths, root, 0);
        for (int limit = deepest;; --limit) {
            nodes.clear();
            root = tree_from_lengths(limit < deepest ? limited_lengths(weights, limit) : lengths,
                                     nodes);
            if (lay_out_tree(nodes, root, pair_of))
                break;
            if (limit <= symbol_bits)
                throw std::logic_error("huffman: no tree layout found");
        }
    }

    // The table: byte 0 is its size, byte 1 the root, then a pair per inner node.
    int inner = 0;
    for (const huff_node& node : nodes)
        inner += node.child[0] >= 0;
    const int pairs = inner + 1 + (inner % 2 == 0 ? 1 : 0); // an even count keeps words aligned
    const size_t table = out.size();
    out.resize(table + size_t(pairs) * 2, 0);
    out[table] = uint8_t(pairs - 1);
    std::vector<uint32_t> code(size_t(symbols), 0);
    std::vector<int> code_length(size_t(symbols), 0);
    auto place = [&](auto&& self, int node, int index, uint32_t bits, int length) -> void {
        const huff_node& h = nodes[size_t(node)];
        if (h.child[0] < 0) {
            out[table + size_t(index)] = uint8_t(h.symbol);
            code[size_t(h.symbol)] = bits;
            code_length[size_t(h.symbol)] = length;
            return;
        }
        const int pair = pair_of[size_t(node)];
        uint8_t value = uint8_t(pair - index / 2 - 1);
        for (int b = 0; b < 2; ++b) {
            if (nodes[size_t(h.child[b])].child[0] < 0)
                value |= uint8_t(0x80 >> b);
            self(self, h.child[b], pair * 2 + b, bits << 1 | uint32_t(b), length + 1);
        }
        out[table + size_t(index)] = value;
    };
    place(place, root, 1, 0, 0);

    uint64_t word = 0;
    int filled = 0;
    auto put = [&](int symbol) {
        for (int b = code_length[size_t(symbol)] - 1; b >= 0; --b) {
            word = word << 1 | ((code[size_t(symbol)] >> b) & 1);
            if (++filled == 32) {
                for (int k = 0; k < 4; ++k)
                    out.push_back(uint8_t(word >> (8 * k)));
                word = 0;
                filled = 0;
            }
        }
    };
    for (size_t i = 0; i < size; ++i)
        for (uint32_t k = 0; k < per_byte; ++k)
            put((data[i] >> (k * symbol_bits)) & (symbols - 1));
    for (size_t i = 0; i < pad_bytes * per_byte; ++i)
        put(pad_symbol);
    if (filled > 0) {
        word <<= 32 - filled;
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(word >> (8 * k)));
    }
    return out;
}
