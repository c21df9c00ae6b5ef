// Work split in parts, run on a few threads: each thread takes the next part not yet taken, so
// that parts that cost more than others even out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace coincidence {

// Threads for a search of count points: one below a size where starting threads costs more
// than it saves, else as many as the machine runs at once.
inline unsigned threads_for(std::size_t count) {
    constexpr std::size_t kWorthAThread = 1 << 16;
    if (count < 2 * kWorthAThread) return 1;
    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(machine, count / kWorthAThread));
}

// Calls work(part) once for every part in [0, parts), on up to threads threads, the caller's
// among them; or work(part, worker), worker being which of them, below threads, runs it. work
// must not throw. A thread that cannot be started leaves its share to the others.
template <class Work>
void run_parts(std::size_t parts, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    auto take_parts = [&](unsigned worker) {
        for (std::size_t part; (part = next.fetch_add(1)) < parts;) {
            if constexpr (std::is_invocable_v<Work&, std::size_t, unsigned>)
                work(part, worker);
            else
                work(part);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(take_parts, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    take_parts(0);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace coincidence
