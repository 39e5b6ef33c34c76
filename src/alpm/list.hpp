#pragma once

#include <alpm_list.h>

#include <cstddef>
#include <iterator>

namespace tessera::alpm {

// Iterates an alpm_list_t, yielding each node's data as T*. The iterator
// advances itself, so no loop body can forget to.
template <class T>
class ListIterator {
public:
    using value_type = T*;
    using difference_type = std::ptrdiff_t;

    ListIterator() = default;
    explicit ListIterator(const alpm_list_t* node) : node_(node) {}
    T* operator*() const { return static_cast<T*>(node_->data); }
    ListIterator& operator++() {
        node_ = node_->next;
        return *this;
    }
    ListIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    bool operator==(const ListIterator&) const = default;

private:
    const alpm_list_t* node_ = nullptr;
};

// A list that libalpm owns (alpm_db_get_pkgcache, alpm_pkg_get_depends, ...):
// never freed here, valid while its owner lives.
template <class T>
class BorrowedList {
public:
    explicit BorrowedList(const alpm_list_t* list) : list_(list) {}
    ListIterator<T> begin() const { return ListIterator<T>(list_); }
    ListIterator<T> end() const { return ListIterator<T>(); }
    bool empty() const { return list_ == nullptr; }

private:
    const alpm_list_t* list_;
};

// A list whose nodes the caller frees (alpm_find_group_pkgs, a failed
// prepare's data): alpm_list_free when it goes. Its items are not freed:
// they stay libalpm's, or the caller frees each while walking.
template <class T>
class OwnedList {
public:
    explicit OwnedList(alpm_list_t* list) : list_(list) {}
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() { alpm_list_free(list_); }
    ListIterator<T> begin() const { return ListIterator<T>(list_); }
    ListIterator<T> end() const { return ListIterator<T>(); }

private:
    alpm_list_t* list_;
};

// A list of texts that the caller owns, nodes and texts alike
// (alpm_pkg_compute_requiredby, alpm_pkg_compute_optionalfor): freed with it.
class OwnedTextList {
public:
    explicit OwnedTextList(alpm_list_t* list) : list_(list) {}
    OwnedTextList(const OwnedTextList&) = delete;
    OwnedTextList& operator=(const OwnedTextList&) = delete;
    ~OwnedTextList() { FREELIST(list_); }
    ListIterator<const char> begin() const { return ListIterator<const char>(list_); }
    ListIterator<const char> end() const { return ListIterator<const char>(); }

private:
    alpm_list_t* list_;
};

}  // namespace tessera::alpm
