// The engine's search on the point table, with its working storage static like the table.
#include <cassert>
#include <cstdint>

#include "search.h"

namespace {

// The storage is laid on huge-page boundaries inside a static area a huge page larger than it
// needs, and advised onto huge pages: its first touch then costs a fault or two where 4 KiB
// pages cost over five hundred, which on a virtual machine took longer than the search. (An
// aligned type would put the storage in a load segment of its own, whose symbols valgrind
// cannot read.) Pages of the area that are never touched cost nothing.
constexpr std::size_t kSpan = coincidence::whole_huge_pages(coincidence::workspace_bytes(kCapacity));
alignas(coincidence::Slot) unsigned char area[kSpan + coincidence::kHugePage];

coincidence::Workspace workspace_on_huge_pages() {
    void* aligned = reinterpret_cast<void*>(coincidence::huge_page_boundary(reinterpret_cast<std::uintptr_t>(area)));
    coincidence::advise_huge_pages(aligned, kSpan);
    return {aligned, kSpan, kCapacity};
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
