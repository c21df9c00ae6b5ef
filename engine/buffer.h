// Memory for the search's large arrays, straight from the system. The search touches its
// workspace in no particular order, and a fresh page costs a fault on its first touch: with 4 KiB
// pages that is a fault for every 170 slots, which on some virtual machines cost more than the
// search itself. Huge pages (Linux's transparent ones, where the system offers them) make it one
// fault per 2 MiB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace coincidence {

struct Unmap {
    std::size_t bytes;
    void operator()(void* memory) const { munmap(memory, bytes); }
};

template <class T>
using Buffer = std::unique_ptr<T[], Unmap>;

// count zeroed values of T; std::bad_alloc when the system has no room.
template <class T>
Buffer<T> allocate_buffer(std::size_t count) {
    const std::size_t bytes = count == 0 ? 1 : count * sizeof(T);
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(memory, bytes, MADV_HUGEPAGE);  // advice only: without it, 4 KiB pages as usual
#endif
    return Buffer<T>(static_cast<T*>(memory), Unmap{bytes});
}

}  // namespace coincidence
