// A hash grid of small cells narrows the candidates of each point, and the tolerance's decision
// alone judges them. Pairs stream out in ascending (i, j) order.
//
// Why no coinciding pair is ever missed: the distance starts at +0.0 and adds |dx|, |dy| and
// |dz|; under round-to-nearest an added non-negative term never makes a partial sum smaller, so
// the distance is at least each rounded |d|. Rounding is monotone and the tolerance is exact in
// extended precision, so a pair that coincides has an exact difference below the tolerance on
// every axis. The cells below only ever drop pairs that differ by at least that on some axis.
#include "pair_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace coincidence {

namespace {

using Key = std::int64_t;

struct AxisCells {
    Key own;
    Key other;  // the neighbouring cell the tolerance reaches into, if near_edge
    bool near_edge;
};

AxisCells axis_cells(double x, const Tolerance& tolerance) {
    if (!(std::fabs(x) < tolerance.exact_only)) {  // never infinite here: those points are skipped
        Key bits;
        std::memcpy(&bits, &x, sizeof bits);
        return {bits, bits, false};
    }
    // The scaled value s lies in cell k, s rounded to a nearest whole number, and offset = s - k
    // in [-1/2, 1/2]. s is exact (powers of two; |s| < 2^49; only a value so close to zero that
    // it lies mid-cell anyway may lose bits), and so are the truncation, its remainder and the
    // step to the nearer side: nothing here depends on how wide the machine evaluates double
    // expressions. Which cell a half goes to does not matter, as long as the edge test sees it.
    // No branch on the value, which would be mispredicted half the time.
    const double s = x * tolerance.scale[0] * tolerance.scale[1];
    const Key truncated = static_cast<Key>(s);
    const double remainder = s - static_cast<double>(truncated);
    const Key k = truncated + (remainder > 0.5) - (remainder < -0.5);
    const double offset = s - static_cast<double>(k);
    const bool near_edge = offset <= -tolerance.inner || offset >= tolerance.inner;
    return {k, offset > 0 ? k + 1 : k - 1, near_edge};
}

// Independent products, then splitmix64's finaliser: short latency, well spread.
std::uint32_t bucket_of(Key x, Key y, Key z, std::size_t mask) {
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL ^
                      static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL ^
                      static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::uint32_t>((h ^ (h >> 32)) & mask);
}

// near_edges of a point with an infinite or NaN coordinate: it coincides with nothing, not even
// itself, and takes no part in the search.
constexpr std::uint8_t kNowhere = 8;

// Each cell hashes to a bucket; bucket_head holds the smallest point of the bucket not yet
// passed (0: none) and next_in_bucket the next larger one (0: none). A bucket may hold points of
// several cells: the decision sorts them out. Each point's own bucket and the axes on which it
// lies near a cell's edge (bit c for axis c) are kept from here for the pass over the points.
class Grid {
public:
    Grid(const Coordinates& points, const Tolerance& tolerance, const Workspace& ws)
        : points_(points), tolerance_(tolerance), ws_(ws), mask_(buckets_for(points.count) - 1) {
        std::memset(ws.bucket_head, 0, (mask_ + 1) * sizeof ws.bucket_head[0]);
        // Descending, so that every bucket's chain runs in ascending point order.
        for (std::size_t i = points.count; i >= 1; --i) place(static_cast<Position>(i));
    }

    // Reports the partners of every point, in ascending order of both.
    void report_pairs(PairSink found) {
        for (Position i = 1; i <= points_.count; ++i) {
            const std::uint8_t edges = ws_.near_edges[i];
            if (edges == kNowhere) continue;
            // Points are passed in ascending order, each as the smallest left in its own bucket:
            // so every bucket holds only points above i, in ascending order.
            assert(ws_.bucket_head[ws_.own_bucket[i]] == i);
            ws_.bucket_head[ws_.own_bucket[i]] = ws_.next_in_bucket[i];
            if (edges == 0)
                report_partners_in(i, ws_.own_bucket[i], found);
            else
                report_partners_near_edges(i, found);
        }
    }

private:
    double at(int c, Position i) const { return points_.at(c, i - 1); }

    bool coincide(Position i, Position j) const {
        return tolerance_.coincide(at(0, i), at(0, j), at(1, i), at(1, j), at(2, i), at(2, j));
    }

    void cells_of(Position i, AxisCells (&axis)[3]) const {
        for (int c = 0; c < 3; ++c) axis[c] = axis_cells(at(c, i), tolerance_);
    }

    void place(Position i) {
        if (!std::isfinite(at(0, i)) || !std::isfinite(at(1, i)) || !std::isfinite(at(2, i))) {
            ws_.near_edges[i] = kNowhere;
            return;
        }
        AxisCells axis[3];
        cells_of(i, axis);
        const std::uint32_t b = bucket_of(axis[0].own, axis[1].own, axis[2].own, mask_);
        ws_.own_bucket[i] = b;
        ws_.near_edges[i] = static_cast<std::uint8_t>(axis[0].near_edge | axis[1].near_edge << 1 | axis[2].near_edge << 2);
        ws_.next_in_bucket[i] = ws_.bucket_head[b];
        ws_.bucket_head[b] = i;
    }

    // One ascending chain: straight out.
    void report_partners_in(Position i, std::uint32_t b, PairSink found) const {
        for (Position j = ws_.bucket_head[b]; j != 0; j = ws_.next_in_bucket[j])
            if (coincide(i, j)) found(i - 1, j - 1);
    }

    // The distinct buckets of the up to 8 cells a partner of i can lie in, its own first.
    int candidate_buckets(Position i, std::uint32_t (&bucket)[8]) const {
        AxisCells axis[3];
        cells_of(i, axis);
        int count = 0;
        for (int x = 0; x <= axis[0].near_edge; ++x)
            for (int y = 0; y <= axis[1].near_edge; ++y)
                for (int z = 0; z <= axis[2].near_edge; ++z) {
                    const std::uint32_t b = bucket_of(x ? axis[0].other : axis[0].own, y ? axis[1].other : axis[1].own,
                                                      z ? axis[2].other : axis[2].own, mask_);
                    if (std::find(bucket, bucket + count, b) == bucket + count) bucket[count++] = b;
                }
        return count;
    }

    // Up to 8 ascending chains, merged as they are walked.
    void report_partners_near_edges(Position i, PairSink found) const {
        std::uint32_t bucket[8];
        const int chains = candidate_buckets(i, bucket);
        Position cursor[8];
        for (int c = 0; c < chains; ++c) cursor[c] = ws_.bucket_head[bucket[c]];
        for (;;) {
            int lowest = -1;
            for (int c = 0; c < chains; ++c)
                if (cursor[c] != 0 && (lowest < 0 || cursor[c] < cursor[lowest])) lowest = c;
            if (lowest < 0) return;
            const Position j = cursor[lowest];
            cursor[lowest] = ws_.next_in_bucket[j];
            if (coincide(i, j)) found(i - 1, j - 1);
        }
    }

    const Coordinates& points_;
    const Tolerance& tolerance_;
    const Workspace& ws_;
    const std::size_t mask_;
};

}  // namespace

WorkspaceStorage::WorkspaceStorage(std::size_t capacity)
    : bucket_head_(buckets_for(capacity)),
      next_in_bucket_(capacity + 1),
      own_bucket_(capacity + 1),
      near_edges_(capacity + 1),
      workspace_{bucket_head_.data(), next_in_bucket_.data(), own_bucket_.data(), near_edges_.data(), capacity} {}

void find_pairs(const Coordinates& points, const Tolerance& tolerance, const Workspace& workspace, PairSink found) {
    if (points.count > kMaxPoints || points.count > workspace.capacity)
        throw std::length_error("more points than the search can hold");
    if (points.count < 2) return;
    const FloatingPointScope setting;
    Grid(points, tolerance, workspace).report_pairs(found);
}

std::vector<std::int64_t> coincident_pairs(const Coordinates& points, const Tolerance& tolerance) {
    if (points.count > kMaxPoints) throw std::length_error("more points than the search can hold");
    const WorkspaceStorage storage(points.count);
    std::vector<std::int64_t> pairs;
    find_pairs(points, tolerance, storage.workspace(), [&](std::size_t i, std::size_t j) {
        pairs.push_back(static_cast<std::int64_t>(i));
        pairs.push_back(static_cast<std::int64_t>(j));
    });
    return pairs;
}

}  // namespace coincidence
