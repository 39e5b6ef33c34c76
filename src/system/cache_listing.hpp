#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/cache_dirs.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

// One directory's saved listing, with its path and key (device, inode,
// size, modification time's seconds and nanoseconds).
struct SavedListing {
    std::string path;
    std::array<uint64_t, 5> key = {};
    DirListing listing;

    bool operator==(const SavedListing&) const = default;
};

// The listings file's text as listings, nothing when any of it does not
// read; and back.
std::optional<std::vector<SavedListing>> parse_listings(std::string_view text);
std::string format_listings(const std::vector<SavedListing>& listings);

// Derived listings of the cache directories, kept in
// "/var/cache/tessera/pkgcache/listings" under the sysroot and keyed by
// each directory's identity (device, inode, size, modification time in
// nanoseconds): adding, removing or renaming an archive changes the
// directory's modification time, and the listing is read anew. An archive
// rewritten in place under the same name is the one change the key cannot
// see (its size in the listing is then the old one). A directory changed in
// the last two seconds is not saved, since another change within the file
// system's time granularity would keep its time. Trusted and written as the
// indexes are; `use` false (TESSERA_NO_INDEX) neither reads nor writes.
class CacheListings {
public:
    CacheListings(const util::Sysroot& sysroot, bool use);

    // The listing of the directory at `path`, open as `dir_fd`: the saved
    // one while the directory is unchanged, else `scan(dir_fd)`.
    DirListing get(const std::string& path, int dir_fd, const std::function<DirListing(int)>& scan);
    // The saved listing of the directory at `path`, open as `dir_fd`, while
    // the directory is unchanged (kept as long as this); nullptr otherwise,
    // and nothing is saved: a reader that wants a few packages' archives
    // then scans for those.
    const DirListing* saved(const std::string& path, int dir_fd) const;
    // Writes the listings when any was read anew.
    void save();

private:
    const SavedListing* find(const std::string& path, const std::array<uint64_t, 5>& key) const;

    util::Fd dir_;
    std::vector<SavedListing> saved_;
    std::vector<SavedListing> current_;
    bool changed_ = false;
};

}  // namespace tessera::system
