/*
 * Shared helpers for the bit-costed LZ parses: the search effort picked from the input size, the
 * list of ever-longer matches at one position, and the walk back from a block's end through each
 * arrival's `from` slot that turns the chosen path into tokens.
 */
#include "compress/lz_parse.h"

lz_effort lz_effort_for(size_t size)
{
    return size <= (1u << 20) ? lz_effort{1024, 256, 64, 4096} : lz_effort{512, 64, 32, 512};
}

size_t lz_matches_at(match_tree<uint8_t>& tree, uint32_t pos, uint32_t room, match* found)
{
    size_t count = match_tree_search<uint8_t, true>(tree, pos, found);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t length = std::min(found[i].length, room);
        // After clamping to `room`, every later match is clamped to the same length, so the list
        // stops at the first one that is no longer.
        if (kept > 0 && found[kept - 1].length >= length)
            break;
        found[kept++] = {length, found[i].distance};
    }
    // A match that reached the tree's `nice` limit may go on past it, so it is extended as far as
    // `room` allows.
    if (kept > 0 && found[kept - 1].length == tree.nice && room > tree.nice) {
        match& m = found[kept - 1];
        m.length += match_length(tree.data, pos + m.length, m.distance, room - m.length);
    }
    return kept;
}

lz_arrival lz_trace_back(const std::vector<lz_arrival>& arrivals, uint32_t start, uint32_t end,
                         uint8_t literal_kind, std::vector<lz_token>& tokens)
{
    const size_t first = tokens.size();
    const lz_arrival last = arrivals[size_t(end - start) * lz_slots];
    uint32_t pos = end;
    int slot = 0;
    while (pos > start) {
        const lz_arrival& a = arrivals[size_t(pos - start) * lz_slots + size_t(slot)];
        tokens.push_back({a.kind, a.length, a.offset});
        // A literal arrival steps back one byte, because its length can hold the whole run so far.
        pos -= a.kind == literal_kind ? 1 : a.length;
        slot = a.from;
    }
    std::reverse(tokens.begin() + ptrdiff_t(first), tokens.end());
    return last;
}
