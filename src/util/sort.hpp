#pragma once

#include <algorithm>
#include <vector>

namespace tessera::util {

// Stable sort by `less`; when `ascending` is false the ordering is reversed
// (ties included), while equal items keep their order.
template <class T, class Less>
void sort_with_direction(std::vector<T>& items, bool ascending, Less less) {
    if (ascending) {
        std::stable_sort(items.begin(), items.end(), less);
    } else {
        std::stable_sort(items.begin(), items.end(),
                         [&less](const T& a, const T& b) { return less(b, a); });
    }
}

}  // namespace tessera::util
