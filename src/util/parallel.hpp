#pragma once

#include <cstddef>
#include <functional>

namespace tessera::util {

// Calls `work(i)` for every i below `count`, spread over up to `threads`
// threads (0: one per core); returns when all are done.
void for_each_parallel(size_t count, size_t threads, const std::function<void(size_t)>& work);

}  // namespace tessera::util
