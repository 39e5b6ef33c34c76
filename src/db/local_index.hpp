#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alpm/handle.hpp"
#include "db/sync_index.hpp"
#include "db/sync_repos.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// The installed packages as the query commands read them: every field they
// show, as libalpm gives it, in libalpm's order (by name). They come from an
// index of the local database ("/var/cache/tessera/local/local.index") when
// every entry of the database directory is what it was when the index was
// made: the same names, each `desc` of the same identity (device, inode,
// size, modification time in nanoseconds), the same ALPM_DB_VERSION. Else
// they are read through libalpm and the index is written on a thread of its
// own while the command answers from what was read. A desc rewritten in
// place to the same size and then given back its old modification time
// keeps its identity: the one change the index cannot see. A state in which
// an entry changed in the last two seconds is answered from but not saved,
// since a second change within the file system's time granularity could
// keep the same size and time. Under a sysroot the entries are checked as
// Handle::check_local_entries checks them before libalpm reads them, and
// before the index is believed when the stat the key makes of each desc
// shows a link or a file that is no regular one.
//
// Texts: Desc, Url, Arch, Packager, Base (absent where libalpm has NULL);
// numbers: BuildDate, ISize, InstallDate, Reason, Validation; lists:
// Licenses, Groups, and the dependency lists each as
// alpm_dep_compute_string writes it.
class LocalPackages {
public:
    // Borrows the handle; reads the packages when first asked for, so that
    // a command can start other work (SyncRepos::prefetch) before.
    LocalPackages(const alpm::Handle& handle, const util::Sysroot& sysroot, IndexOptions options);
    LocalPackages(const LocalPackages&) = delete;
    LocalPackages& operator=(const LocalPackages&) = delete;
    // Waits for the index being written.
    ~LocalPackages();

    // Reads the packages if not yet done; the error when they could not be
    // read (Handle::check_local_entries refused the entries). A command
    // calls it before it believes size() and the rest, which are empty then.
    util::Status read() const;

    size_t size() const;
    PackageView at(size_t position) const { return index()->at(position); }
    std::optional<PackageView> find(std::string_view name) const;
    std::vector<std::string_view> names() const;

private:
    const std::optional<SyncIndex>& index() const;
    util::Status load() const;

    const alpm::Handle& handle_;
    util::Sysroot sysroot_;
    IndexOptions options_;
    mutable bool loaded_ = false;
    mutable util::Status status_;
    mutable std::optional<SyncIndex> index_;
    mutable std::thread writer_;
};

// libalpm reports 0 for a package without an install date.
inline std::optional<int64_t> install_date(const PackageView& package) {
    int64_t date = package.number(NumberField::InstallDate);
    return date != 0 ? std::optional(date) : std::nullopt;
}

// The message libalpm gives for a package that is not in the local database
// ("could not find or read package"), for the error's cause.
std::string not_installed_reason();

}  // namespace tessera::db
