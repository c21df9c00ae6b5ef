// The engine's search on the point table, with its working storage static like the table.
#include <cassert>

#include "search.h"

namespace {

std::uint32_t bucket_end[coincidence::buckets_for(kCapacity)];
coincidence::Slot slots[kCapacity];
std::uint32_t slot_of[kCapacity];
std::uint8_t near_edges[kCapacity];
const coincidence::Workspace workspace{bucket_end, slots, slot_of, near_edges, kCapacity};

}  // namespace

void find_pairs(integer npoint, PairSink found) {
    assert(npoint <= kCapacity);
    if (npoint < 2) return;
    const coincidence::Coordinates table{{points[0], points[1], points[2]}, 1, static_cast<std::size_t>(npoint)};
    coincidence::find_pairs(table, tolerance, workspace, [found](std::size_t i, std::size_t j) {
        found(static_cast<integer>(i + 1), static_cast<integer>(j + 1));
    });
}
