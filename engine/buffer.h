// Memory for the search's large arrays. A fresh page costs a fault on its first touch, and on
// some virtual machines a fault costs more than searching the points the page holds: with 4 KiB
// pages, filling 64 MiB took 190 ms on one thread. So large arrays are taken straight from the
// system on whole huge pages (Linux's transparent ones, where the system offers them: one fault
// per 2 MiB, 64 MiB in 5 ms), aligned to them so that no 4 KiB pages are left at either end.
// Even a huge page cost about a millisecond on first touch once the host had taken back the
// memory that the machine freed, as it does a second or so later: a call that followed another
// by a second spent more time in faults than searching. So the mappings that buffers release are
// kept, for the buffers of later calls. Small arrays come from the heap, which hands the same
// memory out again call after call.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace coincidence {

// A few mappings that buffers have released, kept for the buffers that follow, up to a number
// of bytes in all. Their pages are marked free (MADV_FREE): the system takes them back whenever
// it wants the memory, and until it does, a buffer that reuses them writes them without a
// fault. A lock that is busy (another thread at it, or held by a thread that a forked child does
// not have) is passed by, not waited for: the mapping comes from or goes back to the system as
// it would without them.
class KeptMappings {
public:
    struct Mapping {
        void* memory = nullptr;
        std::size_t size = 0;
    };

    explicit KeptMappings(std::size_t most_bytes) : most_bytes_(most_bytes) {}

    // The process's: up to a sixteenth of the machine's memory.
    static KeptMappings& of_process() {
        static KeptMappings* const kept = new KeptMappings(machine_bytes() / 16);  // never deleted: buffers may go at exit
        return *kept;
    }

    // The least kept mapping of size to twice size bytes; none (memory nullptr) if there is none.
    Mapping take(std::size_t size) {
        const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        Mapping* best = nullptr;
        if (lock.owns_lock())
            for (Mapping& kept : kept_)
                if (kept.size >= size && kept.size / 2 <= size && (best == nullptr || kept.size < best->size))
                    best = &kept;
        if (best == nullptr) return {};
        bytes_ -= best->size;
        return std::exchange(*best, Mapping{});
    }

    // Keeps mapping, or unmaps it when there is no room or its pages cannot be marked free.
    void keep(Mapping mapping) {
        if (!try_to_keep(mapping)) munmap(mapping.memory, mapping.size);
    }

    // Unmaps every kept mapping, for a mapping that the system has refused; whether there were any.
    bool give_back() {
        const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || bytes_ == 0) return false;
        for (Mapping& kept : kept_) {
            if (kept.memory != nullptr) munmap(kept.memory, kept.size);
            kept = {};
        }
        bytes_ = 0;
        return true;
    }

private:
    bool try_to_keep(Mapping mapping) {
#ifdef MADV_FREE
        const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || bytes_ + mapping.size > most_bytes_) return false;
        for (Mapping& kept : kept_) {
            if (kept.memory != nullptr) continue;
            if (madvise(mapping.memory, mapping.size, MADV_FREE) != 0) return false;
            kept = mapping;
            bytes_ += mapping.size;
            return true;
        }
#endif
        return false;
    }

    static std::size_t machine_bytes() {
        const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0) return 0;
        const std::uint64_t bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
        return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX));
    }

    const std::size_t most_bytes_;
    std::mutex mutex_;
    std::array<Mapping, 8> kept_;
    std::size_t bytes_ = 0;
};

// Where a buffer's memory came from: bytes mapped from the system, or 0 for the heap.
struct Release {
    std::size_t mapped;
    void operator()(void* memory) const {
        if (mapped == 0)
            std::free(memory);
        else
            KeptMappings::of_process().keep({memory, mapped});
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
// room, even once the kept mappings are given back (kept pages still count against a limit on
// the process's address space, or on what the system commits). Mapping a huge page more than
// asked for, then giving back what lies before the first boundary and after the end, aligns it.
inline void* map_huge_pages(std::size_t size) {
    auto map = [size] { return mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); };
    void* reserved = map();
    if (reserved == MAP_FAILED && KeptMappings::of_process().give_back()) reserved = map();
    if (reserved == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = huge_page_boundary(start);
    if (aligned > start) munmap(reserved, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + size), kHugePage - (aligned - start));
    advise_huge_pages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

// count values of T, not set to anything: memory kept from an earlier buffer holds what that
// left; std::bad_alloc when there is no room.
template <class T>
Buffer<T> allocate_buffer(std::size_t count) {
    if (count > (SIZE_MAX - 2 * kHugePage) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count == 0 ? 1 : count * sizeof(T);
    if (bytes < kFromHeapBelow) {
        void* memory = std::malloc(bytes);
        if (memory == nullptr) throw std::bad_alloc();
        return Buffer<T>(static_cast<T*>(memory), Release{0});
    }
    const std::size_t size = whole_huge_pages(bytes);
    KeptMappings::Mapping mapping = KeptMappings::of_process().take(size);
    if (mapping.memory == nullptr) mapping = {map_huge_pages(size), size};
    return Buffer<T>(static_cast<T*>(mapping.memory), Release{mapping.size});
}

}  // namespace coincidence
