#include "db/sync_repos.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "db/sync_reader.hpp"
#include "db/sync_status.hpp"
#include "util/atomic_file.hpp"
#include "util/dir.hpp"
#include "util/in_root.hpp"

namespace tessera::db {

namespace {

constexpr std::string_view INDEX_SUFFIX = ".index";

// An index is believed only when neither it nor its directory could have
// been written by anyone but root or the user running the command: no one
// else may change what root's commands answer.
bool trusted(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

// A repository name that can stand as a file name, and not a hidden one.
bool is_index_name(std::string_view name) {
    return util::is_plain_name(name) && !name.starts_with('.');
}

IndexKey key_of(const alpm::Handle& handle, alpm_db_t* db, const struct stat& database) {
    IndexKey key;
    key.database = FileIdentity{static_cast<uint64_t>(database.st_dev),
                                static_cast<uint64_t>(database.st_ino),
                                static_cast<uint64_t>(database.st_size),
                                static_cast<int64_t>(database.st_mtim.tv_sec),
                                static_cast<int64_t>(database.st_mtim.tv_nsec),
                                1};
    key.signature = identity_of(sync_db_file(handle, db) + ".sig");
    std::string gpg_dir = alpm_option_get_gpgdir(handle.get());
    if (!gpg_dir.ends_with('/')) gpg_dir += '/';
    static_assert(std::size(KEYRING_FILES) == std::size(IndexKey{}.keyring));
    for (size_t i = 0; i < std::size(KEYRING_FILES); ++i)
        key.keyring[i] = identity_of(gpg_dir + KEYRING_FILES[i]);
    key.siglevel = alpm_db_get_siglevel(db);
    return key;
}

}  // namespace

SyncRepos::SyncRepos(const alpm::Handle& handle, const util::Sysroot& sysroot, IndexOptions options)
    : handle_(handle), sysroot_(sysroot), options_(options) {
    for (alpm_db_t* db : handle.sync_dbs())
        repos_.push_back(SyncRepo{alpm_db_get_name(db), db, {}, {}});
    loaded_.assign(repos_.size(), false);
}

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

const SyncRepo& SyncRepos::operator[](size_t position) {
    if (!loaded_[position]) {
        load(repos_[position]);
        loaded_[position] = true;
    }
    return repos_[position];
}

std::optional<std::pair<const SyncRepo*, PackageView>> SyncRepos::find_first(
    std::string_view name) {
    for (size_t i = 0; i < size(); ++i) {
        const SyncRepo& repo = (*this)[i];
        if (!repo.usable()) continue;
        if (auto found = repo.index->find(name)) return std::pair{&repo, *found};
    }
    return std::nullopt;
}

void SyncRepos::load(SyncRepo& repo) {
    std::string path = sync_db_file(handle_, repo.db);
    util::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) {
        if (errno == ENOENT) {
            repo.warning = missing_db_warning(repo.db);
        } else {
            repo.warning = unreadable_db_warning(repo.db, std::strerror(errno));
        }
        return;
    }
    IndexKey key = key_of(handle_, repo.db, st);

    if (!index_dir_ && options_.use_index) {
        auto dir = util::open_own_dir(
            sysroot_, config::CACHE_DIR.directory,
            fmt::format("{}/{}", config::CACHE_DIR.name, options_.directory.name), "index");
        struct stat dir_st {};
        index_dir_ = dir && ::fstat(dir->get(), &dir_st) == 0 && trusted(dir_st) ? std::move(*dir)
                                                                                 : util::Fd();
    }
    bool indexed = options_.use_index && *index_dir_ && is_index_name(repo.name);
    std::string index_name = repo.name + std::string(INDEX_SUFFIX);

    std::optional<SyncIndex> index;
    if (indexed) {
        util::Fd fd(
            ::openat(index_dir_->get(), index_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat index_st {};
        if (fd && ::fstat(fd.get(), &index_st) == 0 && trusted(index_st)) {
            auto read = SyncIndex::from_file(fd.get());
            if (read && read->key() == key) index = std::move(*read);
        }
    }
    if (!index) {
        Verdict verdict = Verdict::Readable;
        std::string reason;
        IndexBuilder packages;
        if (alpm_db_get_valid(repo.db) != 0) {
            verdict = Verdict::Invalid;
            reason = alpm::last_error(handle_);
        } else if (auto read = read_sync_database(file.get())) {
            packages = std::move(*read);
        } else {
            verdict = Verdict::Unreadable;
            reason = read.error().message;
        }
        std::string bytes = packages.finish(key, verdict, reason);
        // Written where it may be; a command that cannot write answers all
        // the same from what it read.
        // Not forced to disk: an index torn by a crash fails its check and
        // is built again.
        util::FileOptions cache_file;
        cache_file.durable = false;
        if (indexed && util::replace_file_at(index_dir_->get(), index_name, bytes, cache_file)) {
            if (!pruned_) remove_unconfigured_indexes();
        }
        auto built = SyncIndex::from_string(std::move(bytes));
        if (built) index = std::move(*built);
    }
    if (!index) {
        repo.warning = unreadable_db_warning(repo.db, "its index could not be built");
        return;
    }
    if (index->verdict() == Verdict::Invalid) {
        repo.warning = invalid_db_warning(repo.db, index->reason());
    } else if (index->verdict() == Verdict::Unreadable) {
        repo.warning = unreadable_db_warning(repo.db, index->reason());
    } else {
        repo.index = std::move(index);
    }
}

void SyncRepos::remove_unconfigured_indexes() {
    pruned_ = true;
    std::set<std::string> wanted;
    for (const auto& repo : repos_) wanted.insert(repo.name + std::string(INDEX_SUFFIX));
    // Pruning is tidying: a directory that cannot be listed is left as it is.
    for (const auto& entry :
         util::list_dir(index_dir_->get()).value_or(std::vector<util::DirEntry>{})) {
        const std::string& name = entry.name;
        if (!name.ends_with(INDEX_SUFFIX) || name.starts_with('.') || wanted.contains(name))
            continue;
        struct stat st {};
        if (::fstatat(index_dir_->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            ::unlinkat(index_dir_->get(), name.c_str(), 0);
        }
    }
}

int64_t download_size(const alpm::Handle& handle, const PackageView& package) {
    auto filename = package.text(TextField::Filename);
    if (!filename) return 0;  // libalpm refuses to compute it and keeps 0
    int64_t size = package.number(NumberField::CSize);
    auto cache_dirs = alpm::BorrowedList<const char>(alpm_option_get_cachedirs(handle.get()));
    auto find = [&](const std::string& name) -> std::optional<struct stat> {
        for (const char* dir : cache_dirs) {
            struct stat st {};
            if (::stat((std::string(dir) + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return st;
        }
        return std::nullopt;
    };
    if (find(std::string(*filename))) return 0;
    std::string part = std::string(*filename) + ".part";
    for (const char* dir : cache_dirs) {
        struct stat st {};
        std::string path = std::string(dir) + part;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return std::max<int64_t>(0, size - st.st_size);
        }
    }
    return size;
}

bool should_ignore(const alpm::Handle& handle, const PackageView& package) {
    auto matches = [](const alpm_list_t* patterns, std::string_view text) {
        std::string subject(text);
        for (const char* pattern : alpm::BorrowedList<const char>(patterns)) {
            if (::fnmatch(pattern, subject.c_str(), 0) == 0) return true;
        }
        return false;
    };
    if (matches(alpm_option_get_ignorepkgs(handle.get()), package.name())) return true;
    for (auto group : package.list(ListField::Groups)) {
        if (matches(alpm_option_get_ignoregroups(handle.get()), group)) return true;
    }
    return false;
}

}  // namespace tessera::db
