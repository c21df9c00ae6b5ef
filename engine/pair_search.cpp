// A hash grid of small cells narrows the candidates of each point, and the tolerance's decision
// alone judges them. Pairs stream out in ascending (i, j) order.
//
// Why no coinciding pair is ever missed: the distance starts at +0.0 and adds |dx|, |dy| and
// |dz|; under round-to-nearest an added non-negative term never makes a partial sum smaller, so
// the distance is at least each rounded |d|. Rounding is monotone and the tolerance is exact in
// extended precision, so a pair that coincides has an exact difference below the tolerance on
// every axis. The cells below only ever drop pairs that differ by at least that on some axis.
#include "pair_search.h"

#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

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
    // in [-1/2, 1/2]. s is exact (powers of two; |s| < 2^47; only a value so close to zero that
    // it lies mid-cell anyway may lose bits), and so are the truncation, its remainder r in
    // (-1, 1), the step 2r truncated (1 from r = 1/2 up, -1 from -1/2 down) and the offset:
    // nothing here depends on how wide the machine evaluates double expressions. Which cell a
    // half goes to does not matter, as long as the edge test sees it. No branch on the value,
    // which would be mispredicted half the time.
    const double s = x * tolerance.scale[0] * tolerance.scale[1];
    const Key truncated = static_cast<Key>(s);
    const double remainder = s - static_cast<double>(truncated);
    const Key step = static_cast<Key>(remainder + remainder);
    const double offset = remainder - static_cast<double>(step);
    const Key k = truncated + step;
    return {k, offset > 0 ? k + 1 : k - 1, std::fabs(offset) >= tolerance.inner};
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

// The arrays of a workspace, laid out in its memory one after another: bucket_end holds
// buckets_for(capacity) entries, the others capacity. Slots first, which need the alignment of
// a double; the others need less, and each array's size is a multiple of the next's alignment.
struct Arrays {
    static_assert(alignof(Slot) >= alignof(std::uint32_t) && sizeof(Slot) % alignof(std::uint32_t) == 0);
    explicit Arrays(const Workspace& ws)
        : slots(static_cast<Slot*>(ws.memory())),
          bucket_end(reinterpret_cast<std::uint32_t*>(slots + ws.capacity())),
          slot_of(bucket_end + buckets_for(ws.capacity())),
          near_edges(reinterpret_cast<std::uint8_t*>(slot_of + ws.capacity())) {}
    Slot* slots;
    std::uint32_t* bucket_end;
    std::uint32_t* slot_of;
    std::uint8_t* near_edges;
};

// near_edges of a point with an infinite or NaN coordinate: it coincides with nothing, not even
// itself, and takes no part in the search.
constexpr std::uint8_t kNowhere = 8;

// Each cell hashes to a bucket, and the points are sorted by bucket, in ascending order within
// each (counting sorts, which are stable): the points of bucket b fill the slots from
// bucket_end[b - 1] (0 for the first) to bucket_end[b]. A bucket may hold points of several
// cells: the decision sorts them out. Each point's slot and the axes on which it lies near a
// cell's edge (bit c for axis c) are kept for the pass over the points.
class Grid {
public:
    // Sorts the points on the team's threads, or in one pass on this thread when there is no
    // team or it is this thread alone.
    Grid(const Coordinates& points, const Tolerance& tolerance, const Workspace& ws, Team* team)
        : points_(points), tolerance_(tolerance), ws_(ws), mask_(buckets_for(points.count) - 1) {
        if (team == nullptr || team->size() == 1)
            sort_in_one_pass();
        else
            sort_in_groups(*team);
    }

    // The points are searched in parts: stretches of consecutive points, in order.
    static constexpr std::size_t kPartSize = 1 << 14;
    std::size_t points() const { return points_.count; }
    std::size_t parts() const { return (points_.count + kPartSize - 1) / kPartSize; }
    Position first_of(std::size_t part) const {
        return static_cast<Position>(std::min(part * kPartSize, points_.count));
    }

    // Reports the partners of every point of the part, in ascending order of both.
    template <class Sink>
    void report_pairs(std::size_t part, Sink found) const {
        for (Position i = first_of(part), end = first_of(part + 1); i < end; ++i) {
            // The slots from that of a point a little ahead, which lie anywhere, are fetched while
            // this one is searched: four cache lines, the bucket's rest as far as a cluster of
            // coincident points usually reaches.
            if (i + kAhead < end) {
                const auto* ahead = reinterpret_cast<const char*>(&ws_.slots[ws_.slot_of[i + kAhead]]);
                for (int line = 0; line < 4; ++line) __builtin_prefetch(ahead + kCacheLine * line);
            }
            const std::uint8_t edges = ws_.near_edges[i];
            if (edges == kNowhere) continue;
            if (edges == 0)
                report_partners_in_own_bucket(i, found);
            else
                report_partners_near_edges(i, found);
        }
    }

private:
    double at(int c, Position i) const { return points_.at(c, i); }

    bool coincide(Position i, const Slot& j) const {
        return tolerance_.coincide(at(0, i), j.x, at(1, i), j.y, at(2, i), j.z);
    }

    void cells_of(Position i, AxisCells (&axis)[3]) const {
        for (int c = 0; c < 3; ++c) axis[c] = axis_cells(at(c, i), tolerance_);
    }

    // Keeps the point's bucket in slot_of until place() puts its slot there. A point that takes
    // no part gets slot 0, which the search fetches ahead like any other.
    void find_cells(Position i) const {
        if (!std::isfinite(at(0, i)) || !std::isfinite(at(1, i)) || !std::isfinite(at(2, i))) {
            ws_.near_edges[i] = kNowhere;
            ws_.slot_of[i] = 0;
            return;
        }
        AxisCells axis[3];
        cells_of(i, axis);
        ws_.slot_of[i] = bucket_of(axis[0].own, axis[1].own, axis[2].own, mask_);
        ws_.near_edges[i] = static_cast<std::uint8_t>(axis[0].near_edge | axis[1].near_edge << 1 | axis[2].near_edge << 2);
    }

    // The slot of point i, with its bucket as find_cells() left it.
    Slot slot_for(Position i) const { return {i, ws_.slot_of[i], at(0, i), at(1, i), at(2, i)}; }

    // Sorts the slots slot_at(k), k in [0, count), of the points that placed(k) says are to be
    // placed, into their buckets, which all lie in [first, end), from slot on. Returns the slot
    // after the last. Their slot_of entries lie anywhere: they are fetched a few points ahead.
    template <class SlotAt, class Placed>
    std::uint32_t place_in_buckets(std::size_t first, std::size_t end, std::uint32_t slot, std::size_t count,
                                   SlotAt slot_at, Placed placed) const {
        std::fill(ws_.bucket_end + first, ws_.bucket_end + end, 0u);
        for (std::size_t k = 0; k < count; ++k)
            if (placed(k)) ++ws_.bucket_end[slot_at(k).bucket];
        for (std::size_t b = first; b < end; ++b) {  // from counts to where each bucket starts
            const std::uint32_t points_in_bucket = ws_.bucket_end[b];
            ws_.bucket_end[b] = slot;
            slot += points_in_bucket;
        }
        for (std::size_t k = 0; k < count; ++k) {  // each start moves on to the end
            if (k + kAhead < count) __builtin_prefetch(&ws_.slot_of[slot_at(k + kAhead).point], 1);
            if (!placed(k)) continue;
            const Slot placing = slot_at(k);
            const std::uint32_t s = ws_.bucket_end[placing.bucket]++;
            ws_.slots[s] = placing;
            ws_.slot_of[placing.point] = s;
        }
        return slot;
    }

    void sort_in_one_pass() {
        for (Position i = 0; i < points_.count; ++i) find_cells(i);
        placed_ = place_in_buckets(
            0, mask_ + 1, 0, points_.count, [this](std::size_t k) { return slot_for(static_cast<Position>(k)); },
            [this](std::size_t k) { return ws_.near_edges[k] != kNowhere; });
    }

    // On several threads, the points are first split by the high bits of their buckets into groups
    // of consecutive buckets, each group's slots in point order, and each group is then sorted on
    // its own, through a copy of its slots.
    void sort_in_groups(Team& team) {
        unsigned shift = 0;
        while (((mask_ + 1) >> shift) > kGroups) ++shift;
        const std::size_t groups = (mask_ + 1) >> shift;
        // next[g * parts() + part]: first how many of the part's points lie in group g, then
        // where the next of them goes. Each part counts on its own, and writes once.
        std::vector<std::uint32_t> next(groups * parts());
        team.run_parts(parts(), [&](std::size_t part) {
            std::uint32_t count[kGroups] = {};
            for (Position i = first_of(part), end = first_of(part + 1); i < end; ++i) {
                find_cells(i);
                if (ws_.near_edges[i] != kNowhere) ++count[ws_.slot_of[i] >> shift];
            }
            for (std::size_t g = 0; g < groups; ++g) next[g * parts() + part] = count[g];
        });
        std::vector<std::uint32_t> group_start(groups + 1);
        std::uint32_t total = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            group_start[g] = total;
            for (std::uint32_t* to = &next[g * parts()]; to < &next[(g + 1) * parts()]; ++to)
                total += std::exchange(*to, total);
        }
        group_start[groups] = placed_ = total;
        team.run_parts(parts(), [&](std::size_t part) {
            std::uint32_t to[kGroups];
            for (std::size_t g = 0; g < groups; ++g) to[g] = next[g * parts() + part];
            for (Position i = first_of(part), end = first_of(part + 1); i < end; ++i)
                if (ws_.near_edges[i] != kNowhere) ws_.slots[to[ws_.slot_of[i] >> shift]++] = slot_for(i);
        });
        // Each thread's copy grows to the largest group it has sorted.
        struct GroupCopy {
            Buffer<Slot> slots;
            std::size_t room = 0;
        };
        std::vector<GroupCopy> copies(team.size());
        team.run_parts(groups, [&](std::size_t g, unsigned worker) {
            const std::size_t size = group_start[g + 1] - group_start[g];
            GroupCopy& copy = copies[worker];
            if (copy.room < size) {
                copy.slots = allocate_buffer<Slot>(size);
                copy.room = size;
            }
            const Slot* from = copy.slots.get();
            std::copy(ws_.slots + group_start[g], ws_.slots + group_start[g + 1], copy.slots.get());
            place_in_buckets(
                g << shift, (g + 1) << shift, group_start[g], size, [from](std::size_t k) { return from[k]; },
                [](std::size_t) { return true; });
        });
    }

    // The slots of bucket b, [first, last).
    std::uint32_t first_slot(std::uint32_t b) const { return b == 0 ? 0 : ws_.bucket_end[b - 1]; }

    // The points after i in its own bucket follow its slot, up to the first of another bucket:
    // told so from slots the search has fetched, not from bucket_end, which lies anywhere.
    bool in_bucket(std::uint32_t s, std::uint32_t b) const { return s < placed_ && ws_.slots[s].bucket == b; }
    std::uint32_t own_bucket(Position i) const { return ws_.slots[ws_.slot_of[i]].bucket; }
    std::uint32_t own_bucket_end(Position i) const {
        const std::uint32_t b = own_bucket(i);
        std::uint32_t s = ws_.slot_of[i] + 1;
        while (in_bucket(s, b)) ++s;
        return s;
    }

    template <class Sink>
    void report_partners_in_own_bucket(Position i, Sink& found) const {
        const std::uint32_t b = own_bucket(i);
        for (std::uint32_t s = ws_.slot_of[i] + 1; in_bucket(s, b); ++s)
            if (coincide(i, ws_.slots[s])) found(i, ws_.slots[s].point);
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

    // Up to 8 runs of slots, each in ascending point order, merged as they are walked: the
    // points after i in its own bucket, and those after i in the others.
    template <class Sink>
    void report_partners_near_edges(Position i, Sink& found) const {
        std::uint32_t bucket[8];
        const int runs = candidate_buckets(i, bucket);
        std::uint32_t next[8], end[8];
        next[0] = ws_.slot_of[i] + 1;
        end[0] = own_bucket_end(i);
        for (int r = 1; r < runs; ++r) {
            next[r] = first_slot(bucket[r]);
            end[r] = ws_.bucket_end[bucket[r]];
            while (next[r] < end[r] && ws_.slots[next[r]].point < i) ++next[r];
        }
        for (;;) {
            int lowest = -1;
            for (int r = 0; r < runs; ++r)
                if (next[r] < end[r] &&
                    (lowest < 0 || ws_.slots[next[r]].point < ws_.slots[next[lowest]].point))
                    lowest = r;
            if (lowest < 0) return;
            const Slot& j = ws_.slots[next[lowest]++];
            if (coincide(i, j)) found(i, j.point);
        }
    }

    static constexpr Position kAhead = 16;
    static constexpr std::ptrdiff_t kCacheLine = 64;
    static constexpr std::size_t kGroups = 1024;

    const Coordinates& points_;
    const Tolerance& tolerance_;
    const Arrays ws_;
    const std::size_t mask_;
    std::uint32_t placed_;
};

}  // namespace

Workspace::Workspace(void* memory, std::size_t size, std::size_t capacity) : memory_(memory), capacity_(capacity) {
    if (size < workspace_bytes(capacity)) throw std::invalid_argument("a workspace smaller than the search needs");
    if (reinterpret_cast<std::uintptr_t>(memory) % alignof(Slot) != 0)
        throw std::invalid_argument("a workspace not aligned as a double is");
}

WorkspaceStorage::WorkspaceStorage(std::size_t capacity)
    : memory_(allocate_buffer<unsigned char>(workspace_bytes(capacity))),
      workspace_(memory_.get(), workspace_bytes(capacity), capacity) {}

namespace {

void check_count(const Coordinates& points, std::size_t capacity) {
    if (points.count > kMaxPoints || points.count > capacity)
        throw std::length_error("more points than the search can hold");
}

}  // namespace

void find_pairs(const Coordinates& points, const Tolerance& tolerance, const Workspace& workspace, PairSink found) {
    check_count(points, workspace.capacity());
    if (points.count < 2) return;
    const FloatingPointScope setting;
    const Grid grid(points, tolerance, workspace, nullptr);
    for (std::size_t part = 0; part < grid.parts(); ++part) grid.report_pairs(part, found);
}

namespace {

// Pairs as the parts find them, two positions each (half the memory of the rows they become),
// in blocks that the parts take from one pool in turn as they fill them: the pool's memory is
// touched only as far as pairs are found.
class PairPool {
public:
    static constexpr std::size_t kBlockPairs = 2048;

    explicit PairPool(std::size_t pairs)
        : blocks_((pairs + kBlockPairs - 1) / kBlockPairs), values_(allocate_buffer<Position>(2 * kBlockPairs * blocks_)) {}

    // A block of kBlockPairs pairs, or nullptr when the pool is spent.
    Position* take() {
        const std::size_t block = next_.fetch_add(1);
        return block < blocks_ ? values_.get() + 2 * kBlockPairs * block : nullptr;
    }

private:
    const std::size_t blocks_;
    const Buffer<Position> values_;
    std::atomic<std::size_t> next_{0};
};

// One part's pairs: kept in blocks from the pool, and how many there are. A part that finds
// the pool spent keeps counting, and is searched again to write its rows.
class PartPairs {
public:
    void add(PairPool& pool, std::size_t i, std::size_t j) {
        ++count_;
        if (next_ == block_end_ && !take_block(pool)) return;
        *next_++ = static_cast<Position>(i);
        *next_++ = static_cast<Position>(j);
    }

    std::size_t count() const { return count_; }
    bool kept_all() const { return kept_all_; }

    void copy_to(std::int64_t* rows) const {
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            rows = std::copy_n(blocks_[b], 2 * std::min(PairPool::kBlockPairs, count_ - b * PairPool::kBlockPairs), rows);
    }

private:
    bool take_block(PairPool& pool) {
        Position* block = kept_all_ ? pool.take() : nullptr;
        if (block == nullptr) return kept_all_ = false;
        blocks_.push_back(block);
        next_ = block;
        block_end_ = block + 2 * PairPool::kBlockPairs;
        return true;
    }

    std::vector<Position*> blocks_;
    Position* next_ = nullptr;
    Position* block_end_ = nullptr;
    std::size_t count_ = 0;
    bool kept_all_ = true;
};

// Each part's pairs, kept in the pool as far as it has room.
std::vector<PartPairs> search_parts(const Grid& grid, PairPool& pool, Team& team) {
    std::vector<PartPairs> found(grid.parts());
    team.run_parts(grid.parts(), [&](std::size_t part) {
        const FloatingPointScope thread_setting;
        // Kept on this thread's stack while it searches: the parts' entries side by side in found
        // share cache lines, which threads writing them at every pair would pass to and fro.
        PartPairs rows;
        grid.report_pairs(part, [&](std::size_t i, std::size_t j) { rows.add(pool, i, j); });
        found[part] = std::move(rows);
    });
    return found;
}

// The parts' rows put together in order; a part that the pool had no room for is searched again
// on grid, to write its rows in place.
PairRows put_together(const std::vector<PartPairs>& found, const Grid* grid, Team& team) {
    std::vector<std::size_t> first_row(found.size() + 1, 0);
    for (std::size_t part = 0; part < found.size(); ++part) first_row[part + 1] = first_row[part] + found[part].count();
    PairRows pairs{allocate_buffer<std::int64_t>(2 * first_row.back()), first_row.back()};
    team.run_parts(found.size(), [&](std::size_t part) {
        std::int64_t* row = pairs.values.get() + 2 * first_row[part];
        if (found[part].kept_all()) {
            found[part].copy_to(row);
            return;
        }
        const FloatingPointScope thread_setting;
        grid->report_pairs(part, [&](std::size_t i, std::size_t j) {
            *row++ = static_cast<std::int64_t>(i);
            *row++ = static_cast<std::int64_t>(j);
        });
    });
    return pairs;
}

}  // namespace

PairRows coincident_pairs(const Coordinates& points, const Tolerance& tolerance, unsigned threads) {
    check_count(points, kMaxPoints);
    if (points.count < 2) return {allocate_buffer<std::int64_t>(0), 0};
    const TeamLease lease(threads == 0 ? threads_for(points.count) : threads);
    Team& team = lease.team();
    const FloatingPointScope setting;
    std::optional<WorkspaceStorage> storage(std::in_place, points.count);
    std::optional<Grid> grid(std::in_place, points, tolerance, storage->workspace(), &team);
    PairPool pool(4 * points.count);
    const std::vector<PartPairs> found = search_parts(*grid, pool, team);
    // Unless a part is to be searched again, the grid's storage goes before the rows are put
    // together: at most the pool and the rows are held at once, not the grid too.
    if (std::all_of(found.begin(), found.end(), [](const PartPairs& part) { return part.kept_all(); })) {
        grid.reset();
        storage.reset();
    }
    return put_together(found, grid ? &*grid : nullptr, team);
}

}  // namespace coincidence
