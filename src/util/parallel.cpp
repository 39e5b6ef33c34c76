/*
 * Spreads indexes over threads through one shared atomic counter, so a thread with quick items
 * simply takes more of them.
 */
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tessera::util {

void for_each_parallel(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, count);
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    // The calling thread is the worker the loop from 1 left out. The pool is declared last, so its
    // threads join before next and run go away.
    run();
}

}  // namespace tessera::util
