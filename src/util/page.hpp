#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace tessera::util {

// The entries a page shows: skip `offset`, then at most `limit`.
template <class T>
std::span<const T> page_of(const std::vector<T>& items, size_t offset, size_t limit) {
    size_t first = std::min(offset, items.size());
    return std::span<const T>(items).subspan(first, std::min(limit, items.size() - first));
}

}  // namespace tessera::util
