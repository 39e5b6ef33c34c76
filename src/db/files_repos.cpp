#include "db/files_repos.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "db/index_store.hpp"
#include "db/sync_reader.hpp"

namespace tessera::db {

namespace {

constexpr std::string_view INDEX_SUFFIX = ".index";

std::string files_db_path(const alpm::Handle& handle, alpm_db_t* db) {
    // libalpm's dbpath always ends in '/'.
    return std::string(alpm_option_get_dbpath(handle.get())) + "sync/" + alpm_db_get_name(db) +
           ".files";
}

// The index's bytes, from the database file open as `fd`.
std::string build_index(const alpm::Handle& handle, alpm_db_t* db, int fd, const IndexKey& key) {
    Verdict verdict = Verdict::Readable;
    std::string reason;
    IndexBuilder packages;
    FilesIndexBuilder files;
    if (alpm_db_get_valid(db) != 0) {
        verdict = Verdict::Invalid;
        reason = alpm::last_error(handle);
    } else if (auto read = read_sync_database(fd, files)) {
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

FilesRepos::FilesRepos(const alpm::Handle& handle, const util::Sysroot& sysroot, bool use_index)
    : handle_(handle), sysroot_(sysroot), use_index_(use_index) {
    for (alpm_db_t* db : handle.sync_dbs()) dbs_.push_back(db);
    repos_.resize(dbs_.size());
}

const FilesRepo& FilesRepos::operator[](size_t position) {
    if (!repos_[position]) load(position, true);
    return *repos_[position];
}

const FilesRepo& FilesRepos::reread(size_t position) {
    load(position, false);
    return *repos_[position];
}

void FilesRepos::load(size_t position, bool read_index) {
    alpm_db_t* db = dbs_[position];
    FilesRepo& repo = repos_[position].emplace();
    repo.name = alpm_db_get_name(db);
    std::string path = files_db_path(handle_, db);
    util::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0) {
        repo.warning =
            errno == ENOENT
                ? fmt::format("no file lists for '{}' yet (refresh-files downloads them)",
                              repo.name)
                : fmt::format("could not read the file lists of '{}' ({})", repo.name,
                              std::strerror(errno));
        return;
    }
    IndexKey key = database_key(handle_, db, path, st);
    if (!index_dir_ && use_index_) index_dir_ = open_index_dir(sysroot_, config::FILES_INDEX_DIR);
    bool indexed = use_index_ && *index_dir_ && is_index_name(repo.name);
    std::string index_name = repo.name + std::string(INDEX_SUFFIX);

    std::optional<FilesIndex> index;
    if (indexed && read_index) {
        if (util::Fd fd = open_trusted_index(index_dir_->get(), index_name)) {
            auto read = FilesIndex::from_file(fd.get());
            if (read && read->key() == key) index = std::move(*read);
        }
    }
    if (!index) {
        std::string bytes = build_index(handle_, db, file.get(), key);
        if (indexed && write_index(index_dir_->get(), index_name, bytes) && !pruned_) {
            pruned_ = true;
            std::set<std::string> wanted;
            for (alpm_db_t* each : dbs_)
                wanted.insert(alpm_db_get_name(each) + std::string(INDEX_SUFFIX));
            remove_other_indexes(index_dir_->get(), INDEX_SUFFIX, wanted);
        }
        if (auto built = FilesIndex::from_string(std::move(bytes))) index = std::move(*built);
    }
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
