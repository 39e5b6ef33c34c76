/*
 * Opens the package cache directories that pacman.conf lists and sorts what each holds into
 * archives, signatures, partial downloads and the rest. scan_cache_dir first reads the names,
 * dropping through can_be_of those the caller has no use for, and classifies them by name alone.
 * Only names of the archive form go on to regular_file_sizes, whose answers decide which of them
 * are listed as archives.
 */
#include "system/cache_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_set>

#include "util/dir.hpp"
#include "util/in_root.hpp"
#include "util/package_filename.hpp"

namespace tessera::system {

namespace {

// Whether each name is a regular file of the directory, and its size: the
// stats spread over a few threads, since a large cache holds thousands of
// archives and each stat waits on the kernel.
std::vector<std::optional<int64_t>> regular_file_sizes(int dir_fd,
                                                       const std::vector<std::string>& names) {
    constexpr size_t PER_THREAD = 1024;
    constexpr unsigned MAX_THREADS = 4;
    std::vector<std::optional<int64_t>> sizes(names.size());
    // Each index belongs to one range, so the threads write to different elements and need no
    // lock. An element left empty means a link, another non-regular entry or a failed stat.
    auto stat_range = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            struct stat st {};
            if (::fstatat(dir_fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                sizes[i] = st.st_size;
        }
    };
    // One thread per 1024 names begun, capped by the processors and by 4; hardware_concurrency may
    // answer 0, hence the floor of 1. For 2500 names and enough processors that is 3 threads with
    // a share of 834, the last one taking 832.
    size_t threads =
        std::min<size_t>({(names.size() + PER_THREAD - 1) / PER_THREAD,
                          std::max(std::thread::hardware_concurrency(), 1U), MAX_THREADS});
    if (threads <= 1) {
        stat_range(0, names.size());
        return sizes;
    }
    size_t share = (names.size() + threads - 1) / threads;
    std::vector<std::jthread> workers;
    for (size_t begin = share; begin < names.size(); begin += share)
        workers.emplace_back(stat_range, begin, std::min(begin + share, names.size()));
    stat_range(0, std::min(share, names.size()));
    return sizes;
}

}  // namespace

// A directory that cannot be opened still gets its entry, with an empty `fd`, so callers test `fd`
// before use.
std::vector<CacheDirectory> open_cache_dirs(const util::Sysroot& sysroot,
                                            const alpm::PacmanConf& conf) {
    std::vector<CacheDirectory> dirs;
    for (const auto& listed : conf.cache_dirs) {
        std::string path = util::shown_in_root(sysroot, listed);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        auto fd = util::open_in_root(sysroot, listed, O_RDONLY | O_DIRECTORY);
        dirs.push_back({listed, std::move(path), fd ? std::move(*fd) : util::Fd()});
    }
    return dirs;
}

// Tries the text before each '-', since names may hold dashes themselves.
// "gtk-doc-1.33-1-any.pkg.tar.zst" therefore passes for "gtk" as well as for "gtk-doc": a true
// answer is only a first sieve.
bool can_be_of(std::string_view file, const NameSet& names) {
    for (size_t at = file.find('-'); at != std::string_view::npos; at = file.find('-', at + 1)) {
        if (names.contains(file.substr(0, at))) return true;
    }
    return false;
}

DirListing scan_cache_dir(int dir_fd, const NameSet* only) {
    DirListing listing;
    util::Dir dir(::fdopendir(::dup(dir_fd)));
    if (!dir) return listing;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (only != nullptr && !can_be_of(name, *only)) continue;
        names.emplace_back(name);
    }
    // Signatures are found by name, so only the archives need a stat.
    std::unordered_set<std::string_view> present(names.begin(), names.end());
    std::vector<std::string> candidates;
    for (std::string& name : names) {
        if (name.ends_with(".sig")) {
            ++listing.signatures;
        } else if (name.ends_with(".part")) {
            ++listing.partials;
        } else if (!util::parse_package_filename(name)) {
            ++listing.others;
        } else {
            // Copied, not moved: `present` holds views into `names`, which must stay untouched
            // until the signatures have been looked up.
            candidates.push_back(name);
        }
    }
    auto sizes = regular_file_sizes(dir_fd, candidates);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!sizes[i]) {
            ++listing.others;
            continue;
        }
        bool has_signature = present.contains(candidates[i] + ".sig");
        listing.archives.push_back({std::move(candidates[i]), *sizes[i], has_signature});
    }
    return listing;
}

}  // namespace tessera::system
