#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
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

template <class T>
using Ordering = bool (*)(const T&, const T&);

template <class T>
struct SortKey {
    std::string_view name;
    Ordering<T> less;
};

// Sorts by the ordering whose key is `sort_by` exactly, descending only when
// `sort_dir` is exactly "desc"; no key, or an unknown one, keeps the order.
template <class T>
void sort_by_key(std::vector<T>& items, const std::optional<std::string>& sort_by,
                 const std::optional<std::string>& sort_dir,
                 std::initializer_list<SortKey<T>> keys) {
    if (!sort_by) return;
    for (const auto& key : keys) {
        if (key.name == *sort_by) {
            sort_with_direction(items, sort_dir != "desc", key.less);
            return;
        }
    }
}

}  // namespace tessera::util
