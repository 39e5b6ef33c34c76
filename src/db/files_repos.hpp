#pragma once

#include <alpm.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alpm/handle.hpp"
#include "db/files_index.hpp"
#include "db/sync_repos.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// One repository's ".files" database as the backend reads it: from its index
// when that is current and trusted, or else from the file (the index then
// rebuilt where it may be written).
struct FilesRepo {
    std::string name;
    // Why there are no file lists for it, for `warnings`: no ".files"
    // database yet, or one libalpm would refuse or cannot read.
    std::optional<std::string> warning;
    std::optional<FilesIndex> index;  // set when there is no warning
};

// The ".files" databases of the repositories of `handle`, which must have
// been opened with the ".files" database extension (so that libalpm judges
// those files' signatures), each read when first asked for, in pacman's
// repository order. Indexes live in config::FILES_INDEX_DIR.
class FilesRepos {
public:
    FilesRepos(const alpm::Handle& handle, const util::Sysroot& sysroot, bool use_index);
    FilesRepos(const FilesRepos&) = delete;
    FilesRepos& operator=(const FilesRepos&) = delete;
    // Waits for the reads and the index writes still running.
    ~FilesRepos();

    size_t size() const { return dbs_.size(); }
    const FilesRepo& operator[](size_t position);
    // The repository read again from its database file, its index rebuilt:
    // for an index that proved damaged while it was read.
    const FilesRepo& reread(size_t position);
    // Starts reading every database whose index must be built, each on a
    // thread of its own, for a search that reads them all; operator[]
    // waits for each.
    void prefetch();

private:
    // Takes the repository from its index (unless `read_index` is false),
    // or returns the work that builds its index's bytes, which touches no
    // libalpm state.
    std::optional<std::function<std::string()>> begin(size_t position, bool read_index);
    // Takes the built index, and starts writing it where it may be.
    void finish(size_t position, std::string built);
    void take(FilesRepo& repo, std::optional<FilesIndex> index);

    const alpm::Handle& handle_;
    util::Sysroot sysroot_;
    bool use_index_;
    std::vector<const alpm::SyncDbSetup*> dbs_;  // borrowed from the handle's setup
    std::vector<std::optional<FilesRepo>> repos_;
    std::vector<std::future<std::string>> builds_;  // valid while being read
    std::vector<bool> writable_;                    // whether the built index may be written
    std::vector<std::thread> writers_;
    std::optional<util::Fd> index_dir_;
    bool pruned_ = false;
};

}  // namespace tessera::db
