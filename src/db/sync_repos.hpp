#pragma once

#include <alpm.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alpm/handle.hpp"
#include "config/paths.hpp"
#include "db/sync_index.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

class LocalPackages;

// Where the indexes of a database directory live, and whether to use them.
struct IndexOptions {
    bool use_index = true;  // false: read every database, leave the indexes alone
    // In config::CACHE_DIR under the sysroot: SYNC_INDEX_DIR for pacman's own
    // databases, CHECK_INDEX_DIR for the scheduled runs' private ones.
    config::OwnedPath directory = config::SYNC_INDEX_DIR;
};

// How a database's packages were had: from its index, current and trusted;
// read from the file, the index then written anew; read from the file, the
// index left as it was (it may not be written here); read with the indexes
// turned off; or not at all, as there is no file.
enum class IndexState { Current, Rebuilt, Stale, Off, NoFile };

// One sync database as the backend reads it: its packages from an index
// that is current and trusted, or else from the database file itself (the
// index then rebuilt where it may be written).
struct SyncRepo {
    std::string name;
    const alpm::SyncDbSetup* db = nullptr;  // borrowed from the handle's setup
    // Why libalpm holds no packages for it, for `warnings`: its file is
    // missing, its signature refused, or it cannot be read to its end.
    std::optional<std::string> warning;
    std::optional<SyncIndex> index;  // set when there is no warning
    // The database file's modification time (Unix seconds), which libalpm
    // sets to the mirror's time of the database it downloaded, and its
    // size; absent when there is no file.
    std::optional<int64_t> refreshed_at;
    std::optional<int64_t> file_size;
    IndexState index_state = IndexState::Off;
    bool refused = false;  // libalpm refuses the file (its signature)

    bool usable() const { return !warning.has_value(); }
};

// The sync databases of a handle, in registration order (pacman's
// repository order), each read when first asked for. Borrows the handle.
class SyncRepos {
public:
    SyncRepos(const alpm::Handle& handle, const util::Sysroot& sysroot, IndexOptions options);
    SyncRepos(const SyncRepos&) = delete;
    SyncRepos& operator=(const SyncRepos&) = delete;
    // Waits for the reads and the index writes still running.
    ~SyncRepos();

    size_t size() const { return repos_.size(); }
    const SyncRepo& operator[](size_t position);
    // The position of the first database named exactly `name`, without
    // reading any; otherwise the error "Invalid repository '{name}'. Valid
    // repositories: {names}", the names (with `also_valid`) sorted.
    util::Result<size_t> position_of(std::string_view name,
                                     const std::vector<std::string>& also_valid = {}) const;
    // The first usable database that holds a package of exactly this name.
    std::optional<std::pair<const SyncRepo*, PackageView>> find_first(std::string_view name);
    // Starts reading every database whose index must be built, each on a
    // thread of its own, for a command that will read them all: the
    // command does other work meanwhile, and operator[] waits for each.
    void prefetch();
    // The same for the databases whose index is not current (changed
    // since, never indexed, or TESSERA_NO_INDEX), for a command that may
    // need only some repositories: a current index is still opened only
    // when asked for. (Its key is looked at twice: a header read.)
    void prefetch_stale();
    // Waits for the index writes started so far and makes each one's
    // index_state say how it ended: Rebuilt once written, Stale when it
    // could not be.
    void finish_writes();

private:
    // Takes the repository from its index or starts building it, unless
    // either was done.
    void start(size_t position);
    // The index directory, opened when first needed (an empty Fd when unusable).
    const util::Fd& index_directory();
    // Whether the repository's index was made from its database as it is
    // now, by the key in the index's header alone.
    bool has_current_index(size_t position);
    // Takes the repository from its index, or returns the work that builds
    // its index's bytes (which touches no libalpm state).
    std::optional<std::function<std::string()>> begin(size_t position);
    // The index of a database libalpm refuses, saying why.
    std::string invalid_index(size_t position, std::string_view reason) const;
    // Takes the built index and starts writing it.
    void finish(size_t position, std::string built);
    static void take(SyncRepo& repo, SyncIndex index);
    void remove_unconfigured_indexes();

    const alpm::Handle& handle_;
    util::Sysroot sysroot_;
    IndexOptions options_;
    std::vector<SyncRepo> repos_;
    std::vector<bool> loaded_;
    std::vector<std::future<std::string>> builds_;               // valid while being read
    std::vector<IndexKey> keys_;                                 // set by begin
    std::vector<std::pair<size_t, std::future<bool>>> writers_;  // by position
    std::optional<util::Fd> index_dir_;  // set once looked for; empty Fd when unusable
    bool pruned_ = false;
};

// What a read command answers from: its sync databases, every one read, and
// the warning of each that holds nothing, in registration order. The one way
// the read commands open them, so that no answer leaves a repository's
// problem out.
// `local`, when given, is read on this thread while the databases whose
// indexes must be built are read on theirs.
struct Repositories {
    Repositories(const alpm::Handle& handle, const util::Sysroot& sysroot, IndexOptions options,
                 const LocalPackages* local);

    SyncRepos repos;
    std::vector<std::string> warnings;
    // The oldest `refreshed_at` of the databases read; absent when no file was.
    std::optional<int64_t> refreshed_at;
};
Repositories read_repositories(const alpm::Handle& handle, const util::Sysroot& sysroot,
                               IndexOptions options, const LocalPackages* local = nullptr);

// What alpm_pkg_download_size gives for a sync package: 0 when its archive
// is already in a cache directory, the rest of it when a ".part" is there,
// else its size.
int64_t download_size(const alpm::Handle& handle, const PackageView& package);

// Whether pacman would hold the package back: its name matches IgnorePkg or
// one of its groups IgnoreGroup (with the handle's lists, globs included).
bool should_ignore(const alpm::Handle& handle, const PackageView& package);

}  // namespace tessera::db
