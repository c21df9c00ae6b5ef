// The engine's search on the point table, with its working storage static like the table.
#include <cassert>
#include <cstdint>
#include <new>

#include "search.h"

namespace {

struct Storage {
    coincidence::Slot slots[kCapacity];
    std::uint32_t bucket_end[coincidence::buckets_for(kCapacity)];
    std::uint32_t slot_of[kCapacity];
    std::uint8_t near_edges[kCapacity];
};

// The storage is laid on huge-page boundaries inside a static area a huge page larger than it
// needs, and advised onto huge pages: its first touch then costs a fault or two where 4 KiB
// pages cost over five hundred, which on a virtual machine took longer than the search. (An
// aligned type would put the storage in a load segment of its own, whose symbols valgrind
// cannot read.) Pages of the area that are never touched cost nothing.
constexpr std::size_t kSpan = coincidence::whole_huge_pages(sizeof(Storage));
alignas(Storage) unsigned char area[kSpan + coincidence::kHugePage];

coincidence::Workspace workspace_on_huge_pages() {
    void* aligned = reinterpret_cast<void*>(coincidence::huge_page_boundary(reinterpret_cast<std::uintptr_t>(area)));
    coincidence::advise_huge_pages(aligned, kSpan);
    Storage* storage = new (aligned) Storage;  // in place: nothing is allocated
    return {storage->bucket_end, storage->slots, storage->slot_of, storage->near_edges, kCapacity};
}

}  // namespace

void find_pairs(integer npoint, PairSink found) {
    assert(npoint <= kCapacity);
    if (npoint < 2) return;
    static const coincidence::Workspace workspace = workspace_on_huge_pages();
    const coincidence::Coordinates table{{points[0], points[1], points[2]}, 1, static_cast<std::size_t>(npoint)};
    coincidence::find_pairs(table, tolerance, workspace, [found](std::size_t i, std::size_t j) {
        found(static_cast<integer>(i + 1), static_cast<integer>(j + 1));
    });
}
