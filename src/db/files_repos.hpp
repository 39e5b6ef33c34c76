#pragma once

#include <alpm.h>

#include <optional>
#include <string>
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

    size_t size() const { return dbs_.size(); }
    const FilesRepo& operator[](size_t position);
    // The repository read again from its database file, its index rebuilt:
    // for an index that proved damaged while it was read.
    const FilesRepo& reread(size_t position);

private:
    void load(size_t position, bool read_index);

    const alpm::Handle& handle_;
    util::Sysroot sysroot_;
    bool use_index_;
    std::vector<alpm_db_t*> dbs_;
    std::vector<std::optional<FilesRepo>> repos_;
    std::optional<util::Fd> index_dir_;
    bool pruned_ = false;
};

}  // namespace tessera::db
