#include "db/local_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "alpm/list.hpp"
#include "alpm/local.hpp"
#include "alpm/package.hpp"
#include "config/paths.hpp"
#include "db/index_files.hpp"
#include "db/index_key.hpp"
#include "db/local_files.hpp"
#include "util/cache_files.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/parallel.hpp"

namespace tessera::db {

namespace {

const std::string INDEX_NAME = "local.index";

// What the local database directory holds now: every entry by name with
// the identity of its desc (none for an entry that has none, or is no
// directory), sorted by name. Nothing when it cannot be listed. `plain`:
// no entry is a link and every desc is a regular file, so that libalpm may
// read them under any sysroot (Handle::check_local_entries finds nothing to
// refuse); the stat the key makes of each desc tells it.
struct LocalState {
    IndexKey key;
    std::vector<std::pair<std::string, FileIdentity>> entries;
    bool plain = true;
};

std::optional<LocalState> local_state(const std::string& local_dir) {
    util::Fd fd(::open(local_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    util::Dir dir(::fdopendir(::dup(fd.get())));
    if (!dir) return std::nullopt;
    LocalState state;
    struct stat st {};
    if (::fstatat(fd.get(), "ALPM_DB_VERSION", &st, 0) == 0) state.key.database = identity_of(st);
    std::vector<unsigned char> types;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        state.entries.emplace_back(std::string(name), FileIdentity{});
        types.push_back(entry->d_type);
    }
    // A stat of each desc, the one cost of a warm command that grows with the
    // database: spread over a few threads on a large one.
    constexpr size_t ENTRIES_PER_THREAD = 256;
    constexpr size_t MAX_THREADS = 8;
    std::atomic<bool> plain = true;
    util::for_each_parallel(
        state.entries.size(), std::min(MAX_THREADS, state.entries.size() / ENTRIES_PER_THREAD + 1),
        [&](size_t i) {
            auto& [name, identity] = state.entries[i];
            struct stat entry_st {};
            bool link = types[i] == DT_LNK;
            if (types[i] == DT_UNKNOWN)
                link = ::fstatat(fd.get(), name.c_str(), &entry_st, AT_SYMLINK_NOFOLLOW) != 0 ||
                       S_ISLNK(entry_st.st_mode);
            if (link) plain = false;
            std::string desc = name + "/desc";
            if (::fstatat(fd.get(), desc.c_str(), &entry_st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISREG(entry_st.st_mode)) plain = false;
                // libalpm follows links: so does the key.
                if (!S_ISLNK(entry_st.st_mode) ||
                    ::fstatat(fd.get(), desc.c_str(), &entry_st, 0) == 0)
                    identity = identity_of(entry_st);
            }
        });
    state.plain = plain;
    std::sort(state.entries.begin(), state.entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // A summary of the entries in the key, looked at before an index is read
    // whole (its sources are then compared one by one): any change to an
    // entry count, size or time, pacman's own, changes it.
    FileIdentity& summary = state.key.signature;
    summary.device = state.entries.size();
    for (const auto& [name, identity] : state.entries) {
        summary.inode += identity.inode;
        summary.size += identity.size;
        summary.mtime_sec = std::max(summary.mtime_sec, identity.mtime_sec);
        summary.mtime_nsec = (summary.mtime_nsec + identity.mtime_nsec) % 1000000000;
    }
    return state;
}

// Whether an entry changed so lately that a second change within the file
// system's time granularity could keep its size and time: such a state is
// answered from but not saved.
bool too_recent(const LocalState& state) {
    constexpr int64_t RACY_SECONDS = 2;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto recent = [&now](const FileIdentity& identity) {
        return identity.exists != 0 && now.tv_sec - identity.mtime_sec < RACY_SECONDS;
    };
    if (recent(state.key.database)) return true;
    return std::any_of(state.entries.begin(), state.entries.end(),
                       [&](const auto& entry) { return recent(entry.second); });
}

bool is_current(const SyncIndex& index, const LocalState& state) {
    if (index.key() != state.key || index.source_count() != state.entries.size()) return false;
    for (size_t i = 0; i < state.entries.size(); ++i) {
        auto [name, identity] = index.source(i);
        if (name != state.entries[i].first || identity != state.entries[i].second) return false;
    }
    return true;
}

void add_texts(IndexBuilder& out, uint32_t package, ListField field, const alpm_list_t* list) {
    for (const char* text : alpm::BorrowedList<const char>(list)) out.add(package, field, text);
}

void add_dependencies(IndexBuilder& out, uint32_t package, ListField field,
                      const alpm_list_t* list) {
    for (alpm_depend_t* dep : alpm::BorrowedList<alpm_depend_t>(list)) {
        if (auto text = alpm::dependency_text(dep)) out.add(package, field, *text);
    }
}

// Every installed package as libalpm gives it, libalpm opened for it.
util::Result<IndexBuilder> read_through_libalpm(const alpm::Handle& handle) {
    TRY(handle.open());
    IndexBuilder out;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        uint32_t p = out.package(alpm_pkg_get_name(pkg), alpm_pkg_get_version(pkg));
        auto text = [&](TextField field, const char* value) {
            if (value != nullptr) out.set(p, field, value);
        };
        text(TextField::Base, alpm_pkg_get_base(pkg));
        text(TextField::Desc, alpm_pkg_get_desc(pkg));
        text(TextField::Url, alpm_pkg_get_url(pkg));
        text(TextField::Arch, alpm_pkg_get_arch(pkg));
        text(TextField::Packager, alpm_pkg_get_packager(pkg));
        out.set(p, NumberField::BuildDate, alpm_pkg_get_builddate(pkg));
        out.set(p, NumberField::ISize, alpm_pkg_get_isize(pkg));
        out.set(p, NumberField::InstallDate, alpm_pkg_get_installdate(pkg));
        out.set(p, NumberField::Reason, alpm_pkg_get_reason(pkg));
        out.set(p, NumberField::Validation, alpm_pkg_get_validation(pkg));
        add_texts(out, p, ListField::Licenses, alpm_pkg_get_licenses(pkg));
        add_texts(out, p, ListField::Groups, alpm_pkg_get_groups(pkg));
        add_dependencies(out, p, ListField::Provides, alpm_pkg_get_provides(pkg));
        add_dependencies(out, p, ListField::Depends, alpm_pkg_get_depends(pkg));
        add_dependencies(out, p, ListField::OptDepends, alpm_pkg_get_optdepends(pkg));
        add_dependencies(out, p, ListField::Conflicts, alpm_pkg_get_conflicts(pkg));
        add_dependencies(out, p, ListField::Replaces, alpm_pkg_get_replaces(pkg));
    }
    return out;
}

}  // namespace

LocalPackages::LocalPackages(const alpm::Handle& handle, const util::Sysroot& sysroot,
                             IndexOptions options)
    : handle_(handle), sysroot_(sysroot), options_(options) {}

const std::optional<SyncIndex>& LocalPackages::index() const {
    if (!loaded_) {
        status_ = load();
        loaded_ = true;
    }
    return index_;
}

util::Status LocalPackages::read() const {
    index();
    return status_;
}

util::Status LocalPackages::load() const {
    const alpm::Handle& handle = handle_;
    const IndexOptions& options = options_;
    const util::Sysroot& sysroot = sysroot_;
    std::string local_dir = alpm::local_db_dir(handle);
    // Taken before libalpm reads: a change made while it reads is then a
    // change the next command sees.
    std::optional<LocalState> state = options.use_index ? local_state(local_dir) : std::nullopt;
    // Whether index or libalpm answers, what libalpm would read is checked.
    if (!state || !state->plain) TRY(handle.check_local_entries());
    util::Fd dir;
    if (state) {
        dir = util::open_cache_directory(sysroot, config::CACHE_DIR.directory,
                                         config::below_cache_dir(options.directory));
        if (dir) {
            index_ = read_trusted_index(dir.get(), INDEX_NAME, state->key);
            // A block found damaged later: the packages as libalpm reads
            // them, written over the damaged index for the commands after.
            if (index_) {
                index_->on_damage([&handle, key = state->key, entries = state->entries,
                                   index_dir = std::make_shared<util::Fd>(
                                       ::dup(dir.get()))] -> std::optional<std::string> {
                    auto packages = read_through_libalpm(handle);
                    if (!packages) return std::nullopt;
                    for (const auto& [name, identity] : entries) packages->source(name, identity);
                    std::string bytes = packages->finish(key, Verdict::Readable, "");
                    if (*index_dir) util::write_cache_file(index_dir->get(), INDEX_NAME, bytes);
                    return bytes;
                });
            }
            if (index_ && !is_current(*index_, *state)) index_.reset();
            if (index_) return {};
        }
    }
    TRY_ASSIGN(IndexBuilder packages, read_through_libalpm(handle));
    if (dir) {
        for (const auto& [name, identity] : state->entries) packages.source(name, identity);
    }
    auto bytes = std::make_shared<const std::string>(
        packages.finish(state ? state->key : IndexKey{}, Verdict::Readable, ""));
    if (auto built = SyncIndex::from_built(bytes)) index_ = std::move(*built);
    if (dir && !too_recent(*state)) {
        writer_ = std::thread([bytes, dir = std::move(dir)] {
            util::write_cache_file(dir.get(), INDEX_NAME, *bytes);
        });
    }
    return {};
}

LocalPackages::~LocalPackages() {
    if (writer_.joinable()) writer_.join();
}

size_t LocalPackages::size() const { return index() ? index()->size() : 0; }

std::optional<PackageView> LocalPackages::find(std::string_view name) const {
    return index() ? index()->find(name) : std::nullopt;
}

std::vector<std::string_view> LocalPackages::names() const {
    std::vector<std::string_view> names;
    names.reserve(size());
    for (size_t i = 0; i < size(); ++i) names.push_back(at(i).name());
    return names;
}

std::string not_installed_reason() { return alpm_strerror(ALPM_ERR_PKG_NOT_FOUND); }

}  // namespace tessera::db
