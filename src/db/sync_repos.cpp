/*
 * Loads the configured sync repositories, each from a stored index while its key still matches the
 * database file, and otherwise by reading that file and writing a new index. begin either settles
 * a repository on the calling thread or hands back the read still to be done, which runs on a
 * thread of its own after a prefetch, or in place in operator[]. finish and take then turn the
 * built bytes into a usable index or a warning. The vectors of repositories, loaded flags, reads
 * and keys share one position per repository, in configured order. The functions at the end work
 * out what a package still has to download and whether it is held back.
 */
#include "db/sync_repos.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "db/index_files.hpp"
#include "db/index_store.hpp"
#include "db/local_index.hpp"
#include "db/sync_reader.hpp"
#include "db/sync_status.hpp"
#include "util/cache_files.hpp"
#include "util/dir.hpp"
#include "util/in_root.hpp"

namespace tessera::db {

namespace {

constexpr const char* INDEX_SUFFIX = ".index";

// The index's bytes from the database file open as `fd`: what the read
// without an index gives.
std::string index_bytes(int fd, const IndexKey& key) {
    auto read = read_sync_database(fd);
    // A failed read still gives an index, one with no packages but with the verdict and its
    // reason, so that it can be stored and answer for the same file without another read.
    if (!read) return IndexBuilder().finish(key, Verdict::Unreadable, read.error().message);
    return read->finish(key, Verdict::Readable, "");
}

}  // namespace

// The repositories keep pointers into the handle's list of sync databases, so the handle must
// outlive this object and that list must not change meanwhile.
SyncRepos::SyncRepos(const alpm::Handle& handle, const util::Sysroot& sysroot, IndexOptions options)
    : handle_(handle), sysroot_(sysroot), options_(options) {
    for (const alpm::SyncDbSetup& db : handle.setup().sync_dbs)
        repos_.push_back(SyncRepo{db.name, &db, {}, {}, {}, {}, IndexState::Off, false});
    loaded_.assign(repos_.size(), false);
    builds_.resize(repos_.size());
    keys_.resize(repos_.size());
}

// The writers know the index directory only by its descriptor number. Waiting here, before the
// members are destroyed, keeps that descriptor open until the last write has ended.
SyncRepos::~SyncRepos() {
    for (auto& build : builds_) {
        if (build.valid()) build.wait();
    }
    for (auto& [position, writer] : writers_) {
        if (writer.valid()) writer.wait();
    }
}

void SyncRepos::finish_writes() {
    for (auto& [position, writer] : writers_) {
        // get() empties the future, so a second call passes over the writers already collected.
        // Until this runs, Rebuilt means only that a write was started.
        if (writer.valid() && !writer.get()) repos_[position].index_state = IndexState::Stale;
    }
}

// The names in `also_valid` only widen the list in the error message; they are never looked up.
// Sorting first lets std::unique drop a name that comes from both sources.
util::Result<size_t> SyncRepos::position_of(std::string_view name,
                                            const std::vector<std::string>& also_valid) const {
    std::vector<std::string> valid = also_valid;
    for (size_t i = 0; i < repos_.size(); ++i) {
        if (repos_[i].name == name) return i;
        valid.push_back(repos_[i].name);
    }
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    return std::unexpected(util::make_error(fmt::format(
        "Invalid repository '{}'. Valid repositories: {}", name, fmt::join(valid, ", "))));
}

// The first access loads the repository and later ones return it as it stands. When begin hands
// back no read, it has already stored the index or the warning. The flag is set whatever the
// outcome, so a failure is not tried again.
const SyncRepo& SyncRepos::operator[](size_t position) {
    if (!loaded_[position]) {
        // libalpm's verdict on the database is taken here, on this thread
        // (libalpm's handle is not shared between threads), while the read
        // started by prefetch goes on on its own.
        if (builds_[position].valid()) {
            auto invalid = libalpm_refusal(handle_, *repos_[position].db);
            builds_[position].wait();  // its file stays open until it ends
            finish(position, invalid ? invalid_index(position, *invalid) : builds_[position].get());
        } else if (auto build = begin(position)) {
            // Asked before the read, so a refused database is not read at all on this path. After
            // a prefetch the read has been started already and its bytes are dropped.
            auto invalid = libalpm_refusal(handle_, *repos_[position].db);
            finish(position, invalid ? invalid_index(position, *invalid) : (*build)());
        }
        loaded_[position] = true;
    }
    return repos_[position];
}

// Uses the key that begin recorded, so begin must have opened the file for this position first.
std::string SyncRepos::invalid_index(size_t position, std::string_view reason) const {
    return IndexBuilder().finish(keys_[position], Verdict::Invalid, reason);
}

void SyncRepos::prefetch() {
    for (size_t i = 0; i < repos_.size(); ++i) start(i);
}

// Starts reads only where no index matches; a repository with a current index is left to be opened
// on first access.
void SyncRepos::prefetch_stale() {
    for (size_t i = 0; i < repos_.size(); ++i) {
        if (!loaded_[i] && !builds_[i].valid() && !has_current_index(i)) start(i);
    }
}

// begin runs on the calling thread because it changes the repository, its key and the index
// directory. Only the function it returns, which holds its own file and key, goes to another
// thread.
void SyncRepos::start(size_t position) {
    if (loaded_[position] || builds_[position].valid()) return;
    if (auto build = begin(position)) {
        builds_[position] = std::async(std::launch::async, std::move(*build));
    } else {
        loaded_[position] = true;
    }
}

// Opened on first use and then kept, even when the result is not a valid descriptor, so callers
// must test what they get.
const util::Fd& SyncRepos::index_directory() {
    if (!index_dir_)
        index_dir_ = util::open_cache_directory(sysroot_, config::CACHE_DIR.directory,
                                                config::below_cache_dir(options_.directory));
    return *index_dir_;
}

// Compares only the key in the index file with one made from the database's present stat data, and
// changes nothing in the repository. Anything missing or unreadable counts as not current, which
// costs a read at worst.
bool SyncRepos::has_current_index(size_t position) {
    const SyncRepo& repo = repos_[position];
    if (!options_.use_index || !is_index_name(repo.name) || !index_directory()) return false;
    std::string path = sync_db_file(handle_, repo.name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto fd = util::open_trusted_file(index_dir_->get(), repo.name + INDEX_SUFFIX);
    return fd && SyncIndex::key_of_file(fd->get()) == database_key(handle_, *repo.db, path, st);
}

// Configured order decides between repositories that hold the same name. Loading stops at the
// first match, so later repositories stay unloaded unless something else asks for them.
std::optional<std::pair<const SyncRepo*, PackageView>> SyncRepos::find_first(
    std::string_view name) {
    for (size_t i = 0; i < size(); ++i) {
        const SyncRepo& repo = (*this)[i];
        if (!repo.usable()) continue;
        if (auto found = repo.index->find(name)) return std::pair{&repo, *found};
    }
    return std::nullopt;
}

// An empty result means the repository is settled, by a warning or a current index; a function
// means its database must be read and the bytes passed to finish.
std::optional<std::function<std::string()>> SyncRepos::begin(size_t position) {
    SyncRepo& repo = repos_[position];
    std::string path = sync_db_file(handle_, repo.name);
    if (auto refusal = db_file_refusal(handle_, sysroot_, repo.name)) {
        repo.warning = std::move(refusal);
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer. The stat data
    // is taken from this descriptor, so the key describes the very file that is read later.
    util::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) {
        repo.index_state = IndexState::NoFile;
        if (errno == ENOENT) {
            repo.warning = missing_db_warning(repo.name);
        } else {
            repo.warning = unreadable_db_warning(repo.name, std::strerror(errno));
        }
        return std::nullopt;
    }
    repo.refreshed_at = static_cast<int64_t>(st.st_mtim.tv_sec);
    repo.file_size = static_cast<int64_t>(st.st_size);
    IndexKey key = database_key(handle_, *repo.db, path, st);
    keys_[position] = key;

    if (options_.use_index && index_directory() && is_index_name(repo.name)) {
        if (auto index = read_trusted_index(index_dir_->get(), repo.name + INDEX_SUFFIX, key)) {
            repo.index_state = IndexState::Current;
            // What the checks at open read in (the file system maps whole
            // folios of up to 2 MiB) is given back: a command then holds
            // only what it reads, not every repository's first pages.
            index->release_pages();
            // A block found damaged later: the same index from the file it
            // was keyed by, still open, and libalpm's verdict on this thread;
            // written over the damaged one for the commands after.
            index->on_damage([&handle = handle_, db = repo.db, key, dir = index_dir_->get(),
                              name = repo.name + INDEX_SUFFIX,
                              file = std::make_shared<util::Fd>(std::move(file))] {
                auto invalid = libalpm_refusal(handle, *db);
                std::string bytes = invalid ? IndexBuilder().finish(key, Verdict::Invalid, *invalid)
                                            : index_bytes(file->get(), key);
                // The result is ignored: if the write fails, this command still gets its bytes.
                util::write_cache_file(dir, name, bytes);
                return bytes;
            });
            take(repo, std::move(*index));
            return std::nullopt;
        }
    }
    // The reading touches nothing but the file; operator[] asks libalpm
    // whether it refuses it.
    return [key, file = std::make_shared<util::Fd>(std::move(file))] {
        return index_bytes(file->get(), key);
    };
}

// Runs only after begin has returned a read. With indexes in use, begin has then called
// index_directory(), so `index_dir_` holds a value and may be dereferenced here.
void SyncRepos::finish(size_t position, std::string built) {
    SyncRepo& repo = repos_[position];
    auto bytes = std::make_shared<const std::string>(std::move(built));
    auto index = SyncIndex::from_built(bytes);
    if (!index) {
        repo.warning = unreadable_db_warning(repo.name, "its index could not be built");
        return;
    }
    // Written where it may be, while the command answers from what it read;
    // a command that cannot write answers all the same.
    if (options_.use_index && *index_dir_ && is_index_name(repo.name)) {
        if (!pruned_) remove_unconfigured_indexes();
        // The writer and the index share the same constant bytes, so neither has to wait for the
        // other or make a copy.
        writers_.emplace_back(
            position, std::async(std::launch::async,
                                 [dir = index_dir_->get(), name = repo.name + INDEX_SUFFIX, bytes] {
                                     return util::write_cache_file(dir, name, *bytes);
                                 }));
        repo.index_state = IndexState::Rebuilt;
    } else if (options_.use_index) {
        repo.index_state = IndexState::Stale;
    }
    take(repo, std::move(*index));
}

// Only a readable verdict sets the repository's index. Both other verdicts leave a warning, and
// `refused` marks the one that was libalpm's refusal.
void SyncRepos::take(SyncRepo& repo, SyncIndex index) {
    if (index.verdict() == Verdict::Invalid) {
        repo.refused = true;
        repo.warning = invalid_db_warning(repo.name, index.reason());
    } else if (index.verdict() == Verdict::Unreadable) {
        repo.warning = unreadable_db_warning(repo.name, index.reason());
    } else {
        repo.index = std::move(index);
    }
}

// Runs at most once, and only when an index is about to be written. The wanted set names all
// configured repositories, so indexes not loaded in this run are kept.
void SyncRepos::remove_unconfigured_indexes() {
    pruned_ = true;
    std::set<std::string> wanted;
    for (const auto& repo : repos_) wanted.insert(repo.name + INDEX_SUFFIX);
    remove_other_indexes(index_dir_->get(), INDEX_SUFFIX, wanted);
}

// The order matters for speed: the reads start first, the local packages load while they run, and
// only then does the loop wait for each repository. Warnings come out in configured order.
Repositories::Repositories(const alpm::Handle& handle, const util::Sysroot& sysroot,
                           IndexOptions options, const LocalPackages* local)
    : repos(handle, sysroot, options) {
    repos.prefetch();
    if (local != nullptr) (void)local->size();  // its read overlaps theirs
    for (size_t i = 0; i < repos.size(); ++i) {
        const SyncRepo& repo = repos[i];
        if (repo.warning) warnings.push_back(*repo.warning);
        // Keeps the oldest time: databases refreshed at 300 and 100 give 100. One that was opened
        // but found invalid or unreadable counts too.
        if (repo.refreshed_at && (!refreshed_at || *repo.refreshed_at < *refreshed_at))
            refreshed_at = repo.refreshed_at;
    }
}

Repositories read_repositories(const alpm::Handle& handle, const util::Sysroot& sysroot,
                               IndexOptions options, const LocalPackages* local) {
    // A prvalue: the repositories' reads and writers stay where they started.
    return Repositories(handle, sysroot, options, local);
}

// Directory and file name are joined as they are, so each cache directory must end in '/'.
int64_t download_size(const alpm::Handle& handle, const PackageView& package) {
    auto filename = package.text(TextField::Filename);
    if (!filename) return 0;  // libalpm refuses to compute it and keeps 0
    int64_t size = package.number(NumberField::CSize);
    const auto& cache_dirs = handle.setup().cache_dirs;
    auto find = [&](const std::string& name) -> std::optional<struct stat> {
        for (const std::string& dir : cache_dirs) {
            struct stat st {};
            if (::stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st;
        }
        return std::nullopt;
    };
    // A complete file in any cache directory comes before a partial one in an earlier directory.
    if (find(std::string(*filename))) return 0;
    std::string part = std::string(*filename) + ".part";
    for (const std::string& dir : cache_dirs) {
        struct stat st {};
        std::string path = dir + part;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // With a size of 1000, a partial file of 400 leaves 600, and one of 1200 gives 0
            // rather than a negative size. The first directory that holds a partial file decides.
            return std::max<int64_t>(0, size - st.st_size);
        }
    }
    return size;
}

bool should_ignore(const alpm::Handle& handle, const PackageView& package) {
    // alpm_pkg_should_ignore: any pattern that matches (fnmatch) holds the
    // package back.
    auto matches = [](const std::vector<std::string>& patterns, std::string_view text) {
        // fnmatch needs a NUL-terminated string, which a view does not promise. With no flags set,
        // a pattern such as "linux*" matches "linux-lts" as well as "linux".
        std::string subject(text);
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
            return ::fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
        });
    };
    const alpm::HandleSetup& setup = handle.setup();
    if (matches(setup.ignore_pkgs, package.name())) return true;
    for (auto group : package.list(ListField::Groups)) {
        if (matches(setup.ignore_groups, group)) return true;
    }
    return false;
}

}  // namespace tessera::db
