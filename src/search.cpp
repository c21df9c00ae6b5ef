// The coincident-point search: a hash grid of small cells narrows the candidates of each point,
// and coincide() alone decides. Pairs stream out in ascending (i, j) order.
//
// Why no coinciding pair is ever missed: the distance starts at +0.0 and adds |dx|, |dy| and
// |dz|; under round-to-nearest an added non-negative term never makes a partial sum smaller, so
// the distance is at least each rounded |d|. Rounding is monotone and the tolerance is exact in
// extended precision, so a pair that coincides has an exact difference below the tolerance on
// every axis. The cells below only ever drop pairs that differ by at least that on some axis.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "search.h"

namespace {

// Below kExactOnly a coordinate is scaled by kCellScale (exact: a power of two) into cells of
// width 2^-30; a coinciding partner lies in the same cell or, near an edge, in the next one.
constexpr double kCellScale = 0x1p30;
constexpr double kReach = kTolerance * kCellScale;  // the tolerance in cell widths, exact
static_assert(kReach < 0.5, "a partner must lie in the own cell or in one neighbour per axis");

// From 2^20 up, neighbouring doubles are at least 2^-33 apart, more than the tolerance (and the
// largest double below 2^20 is 2^20 - 2^-33): only an equal value can coincide. Such a value is
// keyed by its own bits, which lie beyond every scaled key (|key| < 2^50), so no cell index is
// ever computed from a huge value and none overflows.
constexpr double kExactOnly = 0x1p20;
static_assert(0x1p-33 > kTolerance);
static_assert(kExactOnly * kCellScale < 0x1p62);

using Key = std::int64_t;

struct AxisCells {
    Key own;
    Key other;       // the neighbouring cell the tolerance reaches into, if any
    bool has_other;
};

AxisCells axis_cells(double x) {
    if (!(std::fabs(x) < kExactOnly)) {  // never infinite here: those points are skipped
        Key bits;
        std::memcpy(&bits, &x, sizeof bits);
        const Key key = x > 0 ? bits : -(bits & INT64_MAX);
        return {key, key, false};
    }
    // Cell k holds the scaled values in [k, k + 1). The fraction is taken from |s|, where
    // subtracting the whole part is exact (for negative s, s - k could round).
    const double s = x * kCellScale;
    const double t = std::fabs(s);
    const Key whole = static_cast<Key>(t);  // truncates; exact since t < 2^50
    const double frac = t - static_cast<double>(whole);
    bool near_lower_edge = frac < kReach;
    bool near_upper_edge = frac > 1.0 - kReach;
    Key k = whole;
    if (s < 0 && frac > 0) {  // mirrored: s lies in [-whole - 1, -whole)
        k = -whole - 1;
        std::swap(near_lower_edge, near_upper_edge);
    } else if (s < 0) {
        k = -whole;
    }
    if (near_lower_edge) return {k, k - 1, true};
    if (near_upper_edge) return {k, k + 1, true};
    return {k, k, false};
}

struct CellKey {
    Key c[3];
    bool operator==(const CellKey& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
};

bool has_infinite_coordinate(integer i) {
    return std::isinf(points[0][i - 1]) || std::isinf(points[1][i - 1]) || std::isinf(points[2][i - 1]);
}

CellKey own_cell(integer i) {
    return {{axis_cells(points[0][i - 1]).own, axis_cells(points[1][i - 1]).own,
             axis_cells(points[2][i - 1]).own}};
}

std::uint64_t hash(const CellKey& key) {
    std::uint64_t h = 0;
    for (Key k : key.c) {  // splitmix64's finaliser on a running combination
        h = (h ^ static_cast<std::uint64_t>(k)) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 32);
}

// Working storage, static like the table and touched only as far as npoint needs.
// cell_in_slot: the smallest point not yet passed of the cell that owns the slot, or, once all
// of its points are passed, minus the last of them, which still names the cell (0: free slot);
// next_in_cell: the next larger point of the same cell (0: none); partners: the coincident j
// of one point i.
constexpr std::size_t kSlots = 1 << 17;  // at least twice the capacity
static_assert(kSlots >= 2 * static_cast<std::size_t>(kCapacity));
integer cell_in_slot[kSlots];
integer next_in_cell[kCapacity + 1];
integer partners[kCapacity];
std::size_t slot_mask;

// The slot of the cell, or of the free place where it would go.
std::size_t find_slot(const CellKey& key) {
    std::size_t s = hash(key) & slot_mask;
    while (cell_in_slot[s] != 0 && !(own_cell(std::abs(cell_in_slot[s])) == key)) s = (s + 1) & slot_mask;
    return s;
}

void build_cells(integer npoint) {
    std::size_t slots = 16;
    while (slots < 2 * static_cast<std::size_t>(npoint)) slots *= 2;
    slot_mask = slots - 1;
    std::memset(cell_in_slot, 0, slots * sizeof cell_in_slot[0]);
    // Descending, so that every cell's chain runs in ascending point order.
    for (integer i = npoint; i >= 1; --i) {
        if (has_infinite_coordinate(i)) continue;  // coincides with nothing, not even itself
        const std::size_t s = find_slot(own_cell(i));
        next_in_cell[i] = cell_in_slot[s];
        cell_in_slot[s] = i;
    }
}

// Appends the partners of i from the cell in slot s; they come out ascending.
void collect_from_slot(integer i, std::size_t s, std::size_t& count) {
    for (integer j = std::max<integer>(cell_in_slot[s], 0); j != 0; j = next_in_cell[j])
        if (coincide(i, j)) partners[count++] = j;
}

// Emits partners[0, count) in ascending order; they arrive as up to 8 ascending runs.
void emit_merged(integer i, const std::size_t (&run_end)[9], int runs, PairSink found) {
    std::size_t cursor[8];
    for (int r = 0; r < runs; ++r) cursor[r] = run_end[r];
    for (;;) {
        int best = -1;
        for (int r = 0; r < runs; ++r)
            if (cursor[r] < run_end[r + 1] && (best < 0 || partners[cursor[r]] < partners[cursor[best]]))
                best = r;
        if (best < 0) return;
        found(i, partners[cursor[best]++]);
    }
}

void report_partners(integer i, PairSink found) {
    AxisCells axis[3];
    for (int c = 0; c < 3; ++c) axis[c] = axis_cells(points[c][i - 1]);

    std::size_t run_end[9] = {0};  // run r is partners[run_end[r], run_end[r + 1])
    int runs = 0;
    std::size_t count = 0;
    for (int x = 0; x <= axis[0].has_other; ++x)
        for (int y = 0; y <= axis[1].has_other; ++y)
            for (int z = 0; z <= axis[2].has_other; ++z) {
                const CellKey key{{x ? axis[0].other : axis[0].own, y ? axis[1].other : axis[1].own,
                                   z ? axis[2].other : axis[2].own}};
                const std::size_t s = find_slot(key);
                // Points are passed in ascending order, each as the smallest left in its own
                // cell (the first one visited): so every cell holds only points above i.
                if (x + y + z == 0) {
                    assert(cell_in_slot[s] == i);
                    cell_in_slot[s] = next_in_cell[i] != 0 ? next_in_cell[i] : -i;
                }
                collect_from_slot(i, s, count);
                if (count > run_end[runs]) run_end[++runs] = count;
            }
    if (runs == 1) {
        for (std::size_t k = 0; k < count; ++k) found(i, partners[k]);
    } else if (runs > 1) {
        emit_merged(i, run_end, runs, found);
    }
}

}  // namespace

void find_pairs(integer npoint, PairSink found) {
    assert(npoint <= kCapacity);
    if (npoint < 2) return;
    build_cells(npoint);
    for (integer i = 1; i < npoint; ++i)
        if (!has_infinite_coordinate(i)) report_partners(i, found);
}
