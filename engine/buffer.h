// Memory for the search's large arrays. A fresh page costs a fault on its first touch, and on
// some virtual machines a fault costs more than searching the points the page holds: with 4 KiB
// pages, filling 64 MiB took 190 ms on one thread. So large arrays are taken straight from the
// system on whole huge pages (Linux's transparent ones, where the system offers them: one fault
// per 2 MiB, 64 MiB in 5 ms), aligned to them so that no 4 KiB pages are left at either end.
// Small ones come from the heap, which hands the same memory out again call after call.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace coincidence {

// Where a buffer's memory came from: bytes mapped from the system, or 0 for the heap.
struct Release {
    std::size_t mapped;
    void operator()(void* memory) const {
        if (mapped == 0)
            std::free(memory);
        else
            munmap(memory, mapped);
    }
};

template <class T>
using Buffer = std::unique_ptr<T[], Release>;

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFromHeapBelow = std::size_t{256} << 10;

// bytes rounded up to whole huge pages.
constexpr std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// The first huge-page boundary at or after address.
inline std::uintptr_t huge_page_boundary(std::uintptr_t address) { return (address + kHugePage - 1) & ~(kHugePage - 1); }

// Advice only: where the system has no huge pages to give, 4 KiB pages as usual.
inline void advise_huge_pages(void* memory, std::size_t size) {
#ifdef MADV_HUGEPAGE
    madvise(memory, size, MADV_HUGEPAGE);
#endif
}

// size (whole huge pages) mapped on a huge-page boundary; std::bad_alloc when the system has no
// room. Mapping a huge page more than asked for, then giving back what lies before the first
// boundary and after the end, aligns it.
inline void* map_huge_pages(std::size_t size) {
    void* reserved = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = huge_page_boundary(start);
    if (aligned > start) munmap(reserved, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), kHugePage - (aligned - start));
    advise_huge_pages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

// count zeroed values of T; std::bad_alloc when there is no room.
template <class T>
Buffer<T> allocate_buffer(std::size_t count) {
    if (count > (SIZE_MAX - 2 * kHugePage) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count == 0 ? 1 : count * sizeof(T);
    if (bytes < kFromHeapBelow) {
        void* memory = std::calloc(bytes, 1);
        if (memory == nullptr) throw std::bad_alloc();
        return Buffer<T>(static_cast<T*>(memory), Release{0});
    }
    const std::size_t size = whole_huge_pages(bytes);
    return Buffer<T>(static_cast<T*>(map_huge_pages(size)), Release{size});
}

// count values of T, in the memory of from (which holds from_count values of U) when they fit
// there, so that pages already touched are written again rather than fresh ones faulted in: not
// zeroed, and the huge pages of a mapping that they leave unused go back to the system. A fresh
// buffer when they do not fit.
template <class T, class U>
Buffer<T> reuse_buffer(Buffer<U> from, std::size_t from_count, std::size_t count) {
    static_assert(alignof(T) <= alignof(U));
    if (count > from_count * sizeof(U) / sizeof(T)) return allocate_buffer<T>(count);
    Release release = from.get_deleter();
    T* memory = reinterpret_cast<T*>(from.release());
    const std::size_t kept = whole_huge_pages(std::max<std::size_t>(count * sizeof(T), 1));
    if (release.mapped > kept) {
        munmap(reinterpret_cast<char*>(memory) + kept, release.mapped - kept);
        release.mapped = kept;
    }
    return Buffer<T>(memory, release);
}

}  // namespace coincidence
