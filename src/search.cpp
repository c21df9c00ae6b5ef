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
#include <cstring>

#include "search.h"

namespace {

// Below kExactOnly a coordinate is scaled by kCellScale (exact: a power of two) into cells of
// width 2^-30 centred on the multiples of 2^-30, so that the round values meshes are full of
// (0, whole numbers, halves) lie mid-cell. A coinciding partner lies in the same cell or, near
// an edge, in the next one.
constexpr double kCellScale = 0x1p30;
constexpr double kReach = kTolerance * kCellScale;  // the tolerance in cell widths, exact
static_assert(kReach < 0.5, "a partner must lie in the own cell or in one neighbour per axis");

// From 2^20 up, neighbouring doubles are at least 2^-33 apart, more than the tolerance (and the
// largest double below 2^20 is 2^20 - 2^-33): only an equal value can coincide. Such a value is
// keyed by its own bits, so no cell index is ever computed from a huge value and none overflows.
constexpr double kExactOnly = 0x1p20;
static_assert(0x1p-33 > kTolerance);
static_assert(kExactOnly * kCellScale < 0x1p62);

using Key = std::int64_t;

struct AxisCells {
    Key own;
    Key other;  // the neighbouring cell the tolerance reaches into, if has_other
    bool has_other;
};

AxisCells axis_cells(double x) {
    if (!(std::fabs(x) < kExactOnly)) {  // never infinite here: those points are skipped
        Key bits;
        std::memcpy(&bits, &x, sizeof bits);
        return {bits, bits, false};
    }
    // The scaled value s lies in cell k, s rounded to a nearest whole number, and offset = s - k
    // in [-1/2, 1/2]. s is exact (a power of two; |s| < 2^50), and so are the truncation, its
    // remainder and the step to the nearer side: nothing here depends on how wide the machine
    // evaluates double expressions. Which cell a half goes to does not matter, as long as the
    // edge test below sees it. No branch on the value, which would be mispredicted half the time.
    const double s = x * kCellScale;
    const Key truncated = static_cast<Key>(s);
    const double remainder = s - static_cast<double>(truncated);
    const Key k = truncated + (remainder > 0.5) - (remainder < -0.5);
    const double offset = s - static_cast<double>(k);
    // A partner in another cell lies past an edge at k -/+ 1/2, less than kReach away.
    const bool near_edge = offset <= kReach - 0.5 || offset >= 0.5 - kReach;
    return {k, offset > 0 ? k + 1 : k - 1, near_edge};
}

bool has_infinite_coordinate(integer i) {
    return std::isinf(points[0][i - 1]) || std::isinf(points[1][i - 1]) || std::isinf(points[2][i - 1]);
}

// Working storage, static like the table and touched only as far as npoint needs.
// Each cell hashes to a bucket; bucket_head holds the smallest point of the bucket not yet
// passed (0: none) and next_in_bucket the next larger one (0: none). A bucket may hold points of
// several cells: coincide() sorts them out. partners holds the coincident j of one point i.
// Point numbers are kept in 16 bits: fresh pages are dear, and this halves them.
using Row = std::uint16_t;
static_assert(kCapacity <= UINT16_MAX);
constexpr std::size_t kBuckets = 1 << 16;
static_assert(kBuckets >= static_cast<std::size_t>(kCapacity));
Row bucket_head[kBuckets];
Row next_in_bucket[kCapacity + 1];
integer partners[kCapacity];
std::size_t bucket_mask;

std::size_t bucket_of(Key x, Key y, Key z) {
    // Independent products, then splitmix64's finaliser: short latency, well spread.
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL ^
                      static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL ^
                      static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>((h ^ (h >> 32)) & bucket_mask);
}

std::size_t own_bucket(integer i) {
    return bucket_of(axis_cells(points[0][i - 1]).own, axis_cells(points[1][i - 1]).own,
                     axis_cells(points[2][i - 1]).own);
}

void fill_buckets(integer npoint) {
    std::size_t buckets = 16;
    while (buckets < static_cast<std::size_t>(npoint)) buckets *= 2;
    bucket_mask = buckets - 1;
    std::memset(bucket_head, 0, buckets * sizeof bucket_head[0]);
    // Descending, so that every bucket's chain runs in ascending point order.
    for (integer i = npoint; i >= 1; --i) {
        if (has_infinite_coordinate(i)) continue;  // coincides with nothing, not even itself
        const std::size_t b = own_bucket(i);
        next_in_bucket[i] = bucket_head[b];
        bucket_head[b] = static_cast<Row>(i);
    }
}

// The distinct buckets of the up to 8 cells a partner of i can lie in, its own bucket first.
int candidate_buckets(integer i, std::size_t (&bucket)[8]) {
    AxisCells axis[3];
    for (int c = 0; c < 3; ++c) axis[c] = axis_cells(points[c][i - 1]);
    int count = 0;
    for (int x = 0; x <= axis[0].has_other; ++x)
        for (int y = 0; y <= axis[1].has_other; ++y)
            for (int z = 0; z <= axis[2].has_other; ++z) {
                const std::size_t b = bucket_of(x ? axis[0].other : axis[0].own, y ? axis[1].other : axis[1].own,
                                                z ? axis[2].other : axis[2].own);
                if (std::find(bucket, bucket + count, b) == bucket + count) bucket[count++] = b;
            }
    return count;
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

// Calls take(j) for every partner j of i in bucket b, in ascending order.
template <class Take>
void for_partners_in(integer i, std::size_t b, Take take) {
    for (integer j = bucket_head[b]; j != 0; j = next_in_bucket[j])
        if (coincide(i, j)) take(j);
}

void report_partners(integer i, PairSink found) {
    std::size_t bucket[8];
    const int buckets = candidate_buckets(i, bucket);
    // Points are passed in ascending order, each as the smallest left in its own bucket: so
    // every bucket holds only points above i, in ascending order.
    assert(bucket_head[bucket[0]] == i);
    bucket_head[bucket[0]] = next_in_bucket[i];

    if (buckets == 1) {  // one ascending run: straight out
        for_partners_in(i, bucket[0], [&](integer j) { found(i, j); });
        return;
    }
    std::size_t run_end[9] = {0};  // run r is partners[run_end[r], run_end[r + 1])
    int runs = 0;
    std::size_t count = 0;
    for (int b = 0; b < buckets; ++b) {
        for_partners_in(i, bucket[b], [&](integer j) { partners[count++] = j; });
        if (count > run_end[runs]) run_end[++runs] = count;
    }
    emit_merged(i, run_end, runs, found);
}

}  // namespace

void find_pairs(integer npoint, PairSink found) {
    assert(npoint <= kCapacity);
    if (npoint < 2) return;
    fill_buckets(npoint);
    for (integer i = 1; i < npoint; ++i)
        if (!has_infinite_coordinate(i)) report_partners(i, found);
}
