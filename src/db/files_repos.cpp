/*
 * Serves each configured repository's file lists, either from a stored index or by reading its
 * ".files" database. A lookup goes through begin, which loads a current index or returns the work
 * that builds one. The built bytes then pass through finish, which parses them and may start a
 * writer thread, and take turns the result into an index or a warning. The per-position vectors
 * share one numbering, that of the handle's sync databases. begin must run before finish, because
 * it creates the slot that finish fills.
 */
#include "db/files_repos.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "db/index_store.hpp"
#include "db/sync_reader.hpp"
#include "db/sync_status.hpp"
#include "util/atomic_file.hpp"
#include "util/cache_files.hpp"
#include "util/text.hpp"

namespace tessera::db {

namespace {

constexpr const char* INDEX_SUFFIX = ".index";

std::string files_db_path(const alpm::Handle& handle, std::string_view name) {
    return util::concat({handle.setup().db_path, "sync/", name, ".files"});
}

// The index's bytes, from the database file open as `fd`, whose verdict
// libalpm gave as `invalid` (its reason) or none.
std::string build_index(int fd, const IndexKey& key, const std::optional<std::string>& invalid) {
    // A refusal is stored as an index too, with no packages but with the reason, so the next run
    // with the same key repeats the warning without building again.
    if (invalid) {
        IndexBuilder packages;
        auto sorted = SyncIndex::from_string(packages.finish(key, Verdict::Invalid, *invalid));
        if (!sorted) return {};
        return FilesIndexBuilder().finish(key, Verdict::Invalid, *invalid, *sorted);
    }
    // A failed read leaves `packages` as the empty builder it started as, and the reason goes into
    // the index in place of the lists.
    Verdict verdict = Verdict::Readable;
    std::string reason;
    IndexBuilder packages;
    FilesIndexBuilder files;
    if (auto read = read_sync_database(fd, files)) {
        packages = std::move(*read);
    } else {
        verdict = Verdict::Unreadable;
        reason = read.error().message;
    }
    auto sorted = SyncIndex::from_string(packages.finish(key, verdict, reason));
    if (!sorted) return {};
    return files.finish(key, verdict, reason, *sorted);
}

}  // namespace

// The pointers kept here lead into the handle's setup, so the handle must outlive this object.
FilesRepos::FilesRepos(const alpm::Handle& handle, const util::Sysroot& sysroot, bool use_index)
    : handle_(handle), sysroot_(sysroot), use_index_(use_index) {
    for (const alpm::SyncDbSetup& db : handle.setup().sync_dbs) dbs_.push_back(&db);
    repos_.resize(dbs_.size());
    builds_.resize(dbs_.size());
    writable_.assign(dbs_.size(), false);
}

// The writers use the raw descriptor of index_dir_, so they are joined before the members are
// destroyed; destroying a joinable std::thread would also end the process.
FilesRepos::~FilesRepos() {
    for (auto& build : builds_) {
        if (build.valid()) build.wait();
    }
    for (auto& writer : writers_) writer.join();
}

// The pending build is looked at first because begin has already filled the slot while its build
// still runs. get() waits and leaves the future invalid, so each build is finished once and later
// calls return the slot as it is.
const FilesRepo& FilesRepos::operator[](size_t position) {
    if (builds_[position].valid()) {
        finish(position, builds_[position].get());
    } else if (!repos_[position]) {
        if (auto build = begin(position, true)) finish(position, (*build)());
    }
    return *repos_[position];
}

// Passing false skips the stored index, whose key may still match although its content is damaged.
// begin replaces the slot's FilesRepo, so nothing borrowed from the old one may be used
// afterwards.
const FilesRepo& FilesRepos::reread(size_t position) {
    if (builds_[position].valid()) builds_[position].wait();
    if (auto build = begin(position, false)) finish(position, (*build)());
    return *repos_[position];
}

// begin runs here for one database after another, as it uses the libalpm handle; only the build it
// returns goes to another thread.
void FilesRepos::prefetch() {
    for (size_t i = 0; i < dbs_.size(); ++i) {
        if (repos_[i] || builds_[i].valid()) continue;
        if (auto build = begin(i, true))
            builds_[i] = std::async(std::launch::async, std::move(*build));
    }
}

std::optional<std::function<std::string()>> FilesRepos::begin(size_t position, bool read_index) {
    const alpm::SyncDbSetup& db = *dbs_[position];
    FilesRepo& repo = repos_[position].emplace();
    repo.name = db.name;
    std::string path = files_db_path(handle_, db.name);
    util::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The status comes from the open descriptor, not the path, so the key describes the very file
    // that is read even if the path is replaced meanwhile.
    if (!file || ::fstat(file.get(), &st) != 0) {
        repo.warning =
            errno == ENOENT
                ? fmt::format("no file lists for '{}' yet (refresh-files downloads them)",
                              repo.name)
                : fmt::format("could not read the file lists of '{}' ({})", repo.name,
                              std::strerror(errno));
        return std::nullopt;
    }
    IndexKey key = database_key(handle_, db, path, st);
    if (!index_dir_ && use_index_)
        index_dir_ = util::open_cache_directory(sysroot_, config::CACHE_DIR.directory,
                                                config::below_cache_dir(config::FILES_INDEX_DIR));
    // use_index_ is tested first because index_dir_ stays unset without it, and dereferencing it
    // would then be undefined.
    bool indexed = use_index_ && *index_dir_ && is_index_name(repo.name);
    writable_[position] = indexed;
    if (indexed && read_index) {
        if (auto fd = util::open_trusted_file(index_dir_->get(), repo.name + INDEX_SUFFIX)) {
            auto read = FilesIndex::from_file(fd->get());
            // A different database, signature, keyring or signature level makes the keys differ,
            // and control falls through to a rebuild.
            if (read && read->key() == key) {
                take(repo, std::move(*read));
                return std::nullopt;
            }
        }
    }
    // libalpm's verdict here, on this thread (its handle is not shared
    // between threads); the reading touches nothing but the file.
    std::optional<std::string> invalid = libalpm_refusal(handle_, db);
    // std::function needs a callable that can be copied, so the descriptor is held through a
    // shared_ptr; it stays open until the last copy is gone.
    return [key, invalid, file = std::make_shared<util::Fd>(std::move(file))] {
        return build_index(file->get(), key, invalid);
    };
}

void FilesRepos::finish(size_t position, std::string built) {
    FilesRepo& repo = *repos_[position];
    auto bytes = std::make_shared<const std::string>(std::move(built));
    std::optional<FilesIndex> index;
    if (auto read = FilesIndex::from_bytes(bytes, std::span<const char>(*bytes)))
        index = std::move(*read);
    // Written while the command answers from what it read; a command that
    // cannot write answers all the same.
    if (index && writable_[position]) {
        // Done once per object, before its first write. With "core" and "extra" configured,
        // "core.index" and "extra.index" stay and "old.index" goes.
        if (!pruned_) {
            pruned_ = true;
            std::set<std::string> wanted;
            for (const alpm::SyncDbSetup* each : dbs_) wanted.insert(each->name + INDEX_SUFFIX);
            remove_other_indexes(index_dir_->get(), INDEX_SUFFIX, wanted);
        }
        // The lambda shares ownership of `bytes`, so the writer can outlast the index that reads
        // the same buffer.
        writers_.emplace_back([dir = index_dir_->get(), name = repo.name + INDEX_SUFFIX, bytes] {
            // A cache that checks itself, and tens of megabytes of which a
            // search reads a few pages: past the page cache.
            util::FileOptions options;
            options.durable = false;
            options.uncached = true;
            (void)util::replace_file_at(dir, name, *bytes, options);
        });
    }
    take(repo, std::move(index));
}

// Sets either the warning or the index, not both, which callers rely on to tell whether there are
// lists.
void FilesRepos::take(FilesRepo& repo, std::optional<FilesIndex> index) {
    if (!index) {
        repo.warning = fmt::format(
            "could not read the file lists of '{}' (its index could not be built)", repo.name);
    } else if (index->verdict() == Verdict::Invalid) {
        repo.warning =
            fmt::format("the file lists of '{}' are not valid ({})", repo.name, index->reason());
    } else if (index->verdict() == Verdict::Unreadable) {
        repo.warning =
            fmt::format("could not read the file lists of '{}' ({})", repo.name, index->reason());
    } else {
        repo.index = std::move(index);
    }
}

}  // namespace tessera::db
