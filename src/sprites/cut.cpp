#include "sprites/cut.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>

// The cut works one group of pixels at a time: two opaque pixels belong to
// one group when some piece could cover both, so no piece ever spans two
// groups and the best cut of the frame is the best cut of each group.
//
// A group at most 64 pixels wide and tall is searched exactly (branch and
// bound). Some piece must cover its first uncovered pixel p in row order,
// and that piece can always be moved down until its top row is p's row and
// right until its left column holds an uncovered pixel, and swapped for a
// smaller size that covers the same uncovered pixels: each change keeps what
// it covers, and the tiles it takes or fewer. So the search branches over
// those pieces only, the ones covering most first. Two lower bounds prune it:
// rows `tallest` apart meet a piece each at most once, and there a piece
// covers at most `widest` columns; rows a tile side apart meet a piece of
// h pixels h / side times, each time as w / side tiles.
//
// The heuristic, for larger groups and as the search's first bound, takes
// at each step the piece over the first uncovered pixel that covers most
// uncovered pixels (fewest tiles on a tie). When a search runs out of nodes
// the cut keeps the best found, and the frame falls back on the grid cut if
// that does better.

namespace {

constexpr uint32_t search_side = 64;
constexpr uint32_t max_side = 64;

uint64_t low_bits(uint64_t n)
{
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

struct size_info {
    uint32_t width, height;
    uint64_t tiles;
};

// Opaque pixels as rows of 64-bit words; bit b of word k is column 64k + b.
struct bitmap {
    uint32_t width = 0, height = 0, words = 0;
    std::vector<uint64_t> bits;
    bitmap(uint32_t w, uint32_t h) : width(w), height(h), words((w + 63) / 64)
    {
        bits.assign(size_t(words) * h, 0);
    }
    uint64_t* row(uint32_t y) { return bits.data() + size_t(y) * words; }
    const uint64_t* row(uint32_t y) const { return bits.data() + size_t(y) * words; }
};

// The bits of word k that lie in columns [x0, x1).
uint64_t word_span(uint32_t k, uint64_t x0, uint64_t x1)
{
    const uint64_t lo = uint64_t(k) * 64, hi = lo + 64;
    if (x1 <= lo || x0 >= hi)
        return 0;
    return low_bits(std::min(x1, hi) - lo) & ~low_bits(std::max(x0, lo) - lo);
}

uint64_t count_span(const uint64_t* row, uint32_t words, uint64_t x0, uint64_t x1)
{
    uint64_t n = 0;
    for (uint32_t k = uint32_t(x0 / 64); k < words && uint64_t(k) * 64 < x1; ++k)
        n += uint64_t(__builtin_popcountll(row[k] & word_span(k, x0, x1)));
    return n;
}

void set_span(uint64_t* row, uint32_t words, uint64_t x0, uint64_t x1, bool on)
{
    for (uint32_t k = uint32_t(x0 / 64); k < words && uint64_t(k) * 64 < x1; ++k)
        row[k] = on ? row[k] | word_span(k, x0, x1) : row[k] & ~word_span(k, x0, x1);
}

// The first set column of a row, or -1.
int64_t first_bit(const uint64_t* row, uint32_t words)
{
    for (uint32_t k = 0; k < words; ++k)
        if (row[k])
            return int64_t(k) * 64 + __builtin_ctzll(row[k]);
    return -1;
}

struct solution {
    std::vector<sprite_piece> pieces;
    uint64_t tiles = std::numeric_limits<uint64_t>::max();
    bool beaten_by(size_t count, uint64_t t) const
    {
        return count < pieces.size() || (count == pieces.size() && t < tiles);
    }
};

solution greedy(bitmap map, const std::vector<size_info>& sizes)
{
    solution out;
    out.tiles = 0;
    for (uint32_t py = 0;;) {
        while (py < map.height && first_bit(map.row(py), map.words) < 0)
            ++py;
        if (py == map.height)
            return out;
        const uint64_t px = uint64_t(first_bit(map.row(py), map.words));
        uint64_t best_covered = 0, best_x = 0;
        size_t best = 0;
        for (size_t s = 0; s < sizes.size(); ++s) {
            const size_info& size = sizes[s];
            const uint32_t end =
                uint32_t(std::min<uint64_t>(uint64_t(py) + size.height, map.height));
            for (uint64_t x = px + 1 > size.width ? px + 1 - size.width : 0; x <= px; ++x) {
                // As in the search: a piece whose left column has nothing to
                // cover does no worse one column to the right.
                uint64_t covered = 0, left = 0;
                for (uint32_t r = py; r < end; ++r) {
                    covered += count_span(map.row(r), map.words, x, x + size.width);
                    left += count_span(map.row(r), map.words, x, x + 1);
                }
                if (left == 0)
                    continue;
                if (covered > best_covered ||
                    (covered == best_covered && size.tiles < sizes[best].tiles)) {
                    best_covered = covered;
                    best = s;
                    best_x = x;
                }
            }
        }
        const size_info& size = sizes[best];
        const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(py) + size.height, map.height));
        for (uint32_t r = py; r < end; ++r)
            set_span(map.row(r), map.words, best_x, best_x + size.width, false);
        out.pieces.push_back({int64_t(best_x), int64_t(py), size.width, size.height});
        out.tiles += size.tiles;
    }
}

// Branch and bound over a group at most 64 pixels wide and tall.
class exact_search {
  public:
    exact_search(const std::vector<size_info>& sizes, uint32_t side, const bitmap& map,
                 uint64_t budget)
        : sizes_(sizes), side_(side), height_(map.height), budget_(budget)
    {
        for (uint32_t y = 0; y < map.height; ++y)
            rows_[y] = map.row(y)[0];
        for (const size_info& s : sizes) {
            widest_ = std::max(widest_, s.width);
            tallest_ = std::max(tallest_, s.height);
            most_tiles_ = std::max(most_tiles_, s.tiles);
            heights_.push_back(s.height);
        }
        std::sort(heights_.begin(), heights_.end());
        heights_.erase(std::unique(heights_.begin(), heights_.end()), heights_.end());
        for (size_t s = 0; s < sizes.size(); ++s) {
            height_of_.push_back(std::find(heights_.begin(), heights_.end(), sizes[s].height) -
                                 heights_.begin());
            smaller_.emplace_back();
            for (uint32_t t = 0; t < sizes.size(); ++t)
                if (sizes[t].width <= sizes[s].width && sizes[t].height <= sizes[s].height &&
                    (sizes[t].width < sizes[s].width || sizes[t].height < sizes[s].height))
                    smaller_[s].push_back(t);
        }
    }

    // Improves `best`; returns whether the search finished.
    bool run(solution& best)
    {
        best_ = &best;
        visit(0, 0, 0);
        return !aborted_;
    }

    uint64_t nodes() const { return nodes_; }

  private:
    struct candidate {
        uint32_t size, x, covered;
    };

    // Intervals of `width` columns needed to cover a row.
    static uint32_t intervals(uint64_t row, uint32_t width)
    {
        uint32_t n = 0;
        while (row) {
            const uint32_t x = uint32_t(__builtin_ctzll(row));
            ++n;
            if (x + width >= 64)
                break;
            row &= ~(low_bits(width) << x);
        }
        return n;
    }

    void bounds(uint32_t from, uint64_t& count, uint64_t& tiles) const
    {
        std::array<uint32_t, search_side> wide{}, narrow{};
        for (uint32_t r = from; r < height_; ++r) {
            wide[r] = intervals(rows_[r], widest_);
            narrow[r] = intervals(rows_[r], side_);
        }
        count = 1;
        for (uint32_t offset = 0; offset < tallest_; ++offset) {
            uint64_t sum = 0;
            for (uint32_t r = from + offset; r < height_; r += tallest_)
                sum += wide[r];
            count = std::max(count, sum);
        }
        tiles = 0;
        for (uint32_t offset = 0; offset < side_; ++offset) {
            uint64_t sum = 0;
            for (uint32_t r = from + offset; r < height_; r += side_)
                sum += narrow[r];
            tiles = std::max(tiles, sum);
        }
        count = std::max(count, (tiles + most_tiles_ - 1) / most_tiles_);
    }

    void visit(uint32_t from, size_t depth, uint64_t tiles)
    {
        uint32_t py = from;
        while (py < height_ && rows_[py] == 0)
            ++py;
        if (py == height_) {
            if (best_->beaten_by(current_.size(), tiles)) {
                best_->pieces = current_;
                best_->tiles = tiles;
            }
            return;
        }
        if (nodes_ >= budget_) {
            aborted_ = true;
            return;
        }
        ++nodes_;
        uint64_t more_count, more_tiles;
        bounds(py, more_count, more_tiles);
        const uint64_t least = depth + more_count;
        if (least > best_->pieces.size() ||
            (least == best_->pieces.size() && tiles + more_tiles >= best_->tiles))
            return;

        if (levels_.size() <= depth)
            levels_.resize(depth + 1);
        std::vector<candidate>& candidates = levels_[depth];
        candidates.clear();
        // Columns holding uncovered pixels within each height from py, and
        // within the band of rows between two heights.
        std::array<uint64_t, search_side> columns{}, segment{};
        for (size_t i = 0; i < heights_.size(); ++i) {
            const uint32_t top = py + (i ? heights_[i - 1] : 0);
            for (uint32_t r = top; r < std::min(py + heights_[i], height_); ++r)
                segment[i] |= rows_[r];
            columns[i] = (i ? columns[i - 1] : 0) | segment[i];
        }
        auto band = [&](size_t low, size_t high) {
            uint64_t bits = 0;
            for (size_t i = low + 1; i <= high; ++i)
                bits |= segment[i];
            return bits;
        };
        const uint32_t px = uint32_t(__builtin_ctzll(rows_[py]));
        for (uint32_t s = 0; s < sizes_.size(); ++s) {
            const size_info& size = sizes_[s];
            const uint64_t span = columns[height_of_[s]];
            const uint32_t lowest = px + 1 > size.width ? px + 1 - size.width : 0;
            uint64_t xs = span & low_bits(px + 1) & ~low_bits(lowest);
            while (xs) {
                const uint32_t x = uint32_t(__builtin_ctzll(xs));
                xs &= xs - 1;
                const uint64_t cover = low_bits(size.width) << x;
                // A smaller size at the same place that covers the same
                // uncovered pixels does at least as well.
                bool dominated = false;
                for (uint32_t t : smaller_[s]) {
                    const size_info& other = sizes_[t];
                    const uint32_t cut = x + other.width;
                    const uint64_t right =
                        cut >= 64 ? 0 : span & low_bits(size.width - other.width) << cut;
                    const uint64_t below =
                        other.height < size.height ? band(height_of_[t], height_of_[s]) & cover : 0;
                    if (!right && !below) {
                        dominated = true;
                        break;
                    }
                }
                if (dominated)
                    continue;
                const uint32_t end = std::min(py + size.height, height_);
                uint32_t covered = 0;
                for (uint32_t r = py; r < end; ++r)
                    covered += uint32_t(__builtin_popcountll(rows_[r] & cover));
                candidates.push_back({s, x, covered});
            }
        }
        std::sort(candidates.begin(), candidates.end(),
                  [&](const candidate& a, const candidate& b) {
                      if (a.covered != b.covered)
                          return a.covered > b.covered;
                      if (sizes_[a.size].tiles != sizes_[b.size].tiles)
                          return sizes_[a.size].tiles < sizes_[b.size].tiles;
                      return a.size != b.size ? a.size < b.size : a.x < b.x;
                  });
        std::array<uint64_t, search_side> saved;
        for (size_t i = 0; i < levels_[depth].size(); ++i) {
            const candidate c = levels_[depth][i];
            const size_info& size = sizes_[c.size];
            const uint32_t end = std::min(py + size.height, height_);
            const uint64_t cover = low_bits(size.width) << c.x;
            for (uint32_t r = py; r < end; ++r) {
                saved[r] = rows_[r];
                rows_[r] &= ~cover;
            }
            current_.push_back({int64_t(c.x), int64_t(py), size.width, size.height});
            visit(py, depth + 1, tiles + size.tiles);
            current_.pop_back();
            for (uint32_t r = py; r < end; ++r)
                rows_[r] = saved[r];
            if (aborted_)
                return;
        }
    }

    const std::vector<size_info>& sizes_;
    uint32_t side_, height_;
    uint32_t widest_ = 0, tallest_ = 0;
    uint64_t most_tiles_ = 1;
    std::vector<uint32_t> heights_;              // distinct heights, ascending
    std::vector<size_t> height_of_;              // by size: its height's place in heights_
    std::vector<std::vector<uint32_t>> smaller_; // by size: the sizes it contains
    uint64_t budget_, nodes_ = 0;
    bool aborted_ = false;
    std::array<uint64_t, search_side> rows_{};
    std::vector<sprite_piece> current_;
    std::vector<std::vector<candidate>> levels_;
    solution* best_ = nullptr;
};

struct run {
    uint32_t y, x0, x1; // columns x0 to x1 - 1
};

uint32_t root(std::vector<uint32_t>& parent, uint32_t i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

std::vector<size_info> check_rules(const cut_rules& rules)
{
    if (rules.tile_side < 1 || rules.tile_side > max_side)
        throw std::invalid_argument("the tile side must be between 1 and 64 pixels");
    if (rules.sizes.empty() || rules.sizes.size() > 64)
        throw std::invalid_argument("give 1 to 64 piece sizes");
    std::vector<size_info> sizes;
    for (const piece_size& s : rules.sizes) {
        if (s.width < rules.tile_side || s.height < rules.tile_side || s.width > max_side ||
            s.height > max_side || s.width % rules.tile_side || s.height % rules.tile_side)
            throw std::invalid_argument("piece size " + std::to_string(s.width) + "x" +
                                        std::to_string(s.height) +
                                        ": sides must be whole tiles of " +
                                        std::to_string(rules.tile_side) + " pixels, at most 64");
        sizes.push_back({s.width, s.height,
                         uint64_t(s.width / rules.tile_side) * (s.height / rules.tile_side)});
    }
    return sizes;
}

void check_frame(uint32_t width, uint32_t height)
{
    if (width > max_frame_side || height > max_frame_side)
        throw std::invalid_argument(
            "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels is too large to cut into sprites (at most 1024 x 1024)");
}

// A piece moved right or down past the frame's edge goes back inside it
// where it fits: the opaque pixels it covered stay covered.
sprite_piece keep_inside(sprite_piece p, uint32_t width, uint32_t height)
{
    p.x = p.width <= width ? std::min<int64_t>(p.x, width - p.width) : 0;
    p.y = p.height <= height ? std::min<int64_t>(p.y, height - p.height) : 0;
    return p;
}

// The grid cut: cells of the size of most tiles from the frame's corner; a
// cell holding opaque pixels gets the size of fewest tiles (the first on a
// tie) that covers them from their top-left.
solution grid_with(const uint8_t* opaque, size_t stride, uint32_t width, uint32_t height,
                   const std::vector<size_info>& sizes)
{
    size_t cell = 0;
    for (size_t s = 1; s < sizes.size(); ++s)
        if (sizes[s].tiles > sizes[cell].tiles)
            cell = s;
    const uint32_t cw = sizes[cell].width, ch = sizes[cell].height;
    solution out;
    out.tiles = 0;
    for (uint32_t top = 0; top < height; top += ch)
        for (uint32_t left = 0; left < width; left += cw) {
            uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
            for (uint32_t y = top; y < std::min(top + ch, height); ++y)
                for (uint32_t x = left; x < std::min(left + cw, width); ++x)
                    if (opaque[size_t(y) * stride + x]) {
                        x0 = std::min(x0, x);
                        y0 = std::min(y0, y);
                        x1 = std::max(x1, x + 1);
                        y1 = std::max(y1, y + 1);
                    }
            if (x0 == UINT32_MAX)
                continue;
            size_t pick = cell;
            for (size_t s = 0; s < sizes.size(); ++s)
                if (sizes[s].width >= x1 - x0 && sizes[s].height >= y1 - y0 &&
                    sizes[s].tiles < sizes[pick].tiles)
                    pick = s;
            out.pieces.push_back(
                keep_inside({x0, y0, sizes[pick].width, sizes[pick].height}, width, height));
            out.tiles += sizes[pick].tiles;
        }
    return out;
}

void sort_pieces(std::vector<sprite_piece>& pieces)
{
    std::sort(pieces.begin(), pieces.end(), [](const sprite_piece& a, const sprite_piece& b) {
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
}

frame_cut cut_with(const uint8_t* opaque, size_t stride, uint32_t width, uint32_t height,
                   const std::vector<size_info>& sizes, uint32_t side, uint64_t budget)
{
    std::vector<run> runs;
    std::vector<size_t> row_start(size_t(height) + 1, 0);
    for (uint32_t y = 0; y < height; ++y) {
        row_start[y] = runs.size();
        const uint8_t* row = opaque + size_t(y) * stride;
        for (uint32_t x = 0; x < width;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const uint32_t x0 = x;
            while (x < width && row[x])
                ++x;
            runs.push_back({y, x0, x});
        }
    }
    row_start[height] = runs.size();

    // reach[dy]: the farthest apart two pixels dy rows apart can be and
    // still share a piece, plus one; 0 when none is that tall.
    uint32_t tallest = 0;
    for (const size_info& s : sizes)
        tallest = std::max(tallest, s.height);
    std::vector<uint32_t> reach(tallest, 0);
    for (const size_info& s : sizes)
        for (uint32_t dy = 0; dy < s.height; ++dy)
            reach[dy] = std::max(reach[dy], s.width);

    std::vector<uint32_t> parent(runs.size());
    for (uint32_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t dy = 0; dy < tallest && y + dy < height; ++dy) {
            const uint32_t r = reach[dy];
            size_t j = row_start[y + dy];
            for (size_t i = row_start[y]; i < row_start[y + 1]; ++i) {
                const run& a = runs[i];
                // Runs of the other row that come within reach of a.
                while (j < row_start[y + dy + 1] && uint64_t(runs[j].x1) + r <= a.x0 + 1)
                    ++j;
                for (size_t k = j; k < row_start[y + dy + 1] && runs[k].x0 + 1 < uint64_t(a.x1) + r;
                     ++k)
                    if (k != i)
                        parent[root(parent, uint32_t(k))] = root(parent, uint32_t(i));
            }
        }

    // Groups in the order of their first pixel.
    std::vector<std::vector<uint32_t>> groups;
    std::vector<uint32_t> group_of(runs.size(), UINT32_MAX);
    for (uint32_t i = 0; i < runs.size(); ++i) {
        uint32_t& g = group_of[root(parent, i)];
        if (g == UINT32_MAX) {
            g = uint32_t(groups.size());
            groups.emplace_back();
        }
        groups[g].push_back(i);
    }

    solution total;
    total.tiles = 0;
    bool exact = true;
    for (const std::vector<uint32_t>& group : groups) {
        uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
        for (uint32_t i : group) {
            x0 = std::min(x0, runs[i].x0);
            x1 = std::max(x1, runs[i].x1);
            y0 = std::min(y0, runs[i].y);
            y1 = std::max(y1, runs[i].y + 1);
        }
        bitmap map(x1 - x0, y1 - y0);
        for (uint32_t i : group)
            set_span(map.row(runs[i].y - y0), map.words, runs[i].x0 - x0, runs[i].x1 - x0, true);
        solution best = greedy(map, sizes);
        if (map.width <= search_side && map.height <= search_side) {
            exact_search search(sizes, side, map, budget);
            exact = search.run(best) && exact;
            budget -= std::min(budget, search.nodes());
        } else {
            exact = false;
        }
        for (sprite_piece p : best.pieces) {
            p.x += x0;
            p.y += y0;
            total.pieces.push_back(keep_inside(p, width, height));
        }
        total.tiles += best.tiles;
    }
    if (!exact) {
        solution grid = grid_with(opaque, stride, width, height, sizes);
        if (total.beaten_by(grid.pieces.size(), grid.tiles))
            total = std::move(grid);
    }
    sort_pieces(total.pieces);
    return {std::move(total.pieces), total.tiles, exact};
}

} // namespace

frame_cut cut_frame(const uint8_t* opaque, size_t stride, uint32_t width, uint32_t height,
                    const cut_rules& rules)
{
    const std::vector<size_info> sizes = check_rules(rules);
    check_frame(width, height);
    if (!rules.one_size)
        return cut_with(opaque, stride, width, height, sizes, rules.tile_side, rules.node_budget);
    frame_cut best;
    bool exact = true;
    for (size_t s = 0; s < sizes.size(); ++s) {
        frame_cut cut =
            cut_with(opaque, stride, width, height, {sizes[s]}, rules.tile_side, rules.node_budget);
        exact = exact && cut.exact;
        if (s == 0 || cut.pieces.size() < best.pieces.size() ||
            (cut.pieces.size() == best.pieces.size() && cut.tiles < best.tiles))
            best = std::move(cut);
    }
    best.exact = exact;
    return best;
}

frame_cut grid_cut(const uint8_t* opaque, size_t stride, uint32_t width, uint32_t height,
                   const cut_rules& rules)
{
    const std::vector<size_info> sizes = check_rules(rules);
    check_frame(width, height);
    solution best;
    if (!rules.one_size) {
        best = grid_with(opaque, stride, width, height, sizes);
    } else {
        for (const size_info& size : sizes) {
            solution grid = grid_with(opaque, stride, width, height, {size});
            if (best.beaten_by(grid.pieces.size(), grid.tiles))
                best = std::move(grid);
        }
    }
    sort_pieces(best.pieces);
    return {std::move(best.pieces), best.tiles, false};
}
