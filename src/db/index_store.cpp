#include "db/index_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "util/atomic_file.hpp"
#include "util/dir.hpp"
#include "util/in_root.hpp"

namespace tessera::db {

bool trusted(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

bool is_index_name(std::string_view name) {
    return util::is_plain_name(name) && !name.starts_with('.');
}

IndexKey database_key(const alpm::Handle& handle, alpm_db_t* db, const std::string& path,
                      const struct stat& database) {
    IndexKey key;
    key.database = identity_of(database);
    key.signature = identity_of(path + ".sig");
    std::string gpg_dir = alpm_option_get_gpgdir(handle.get());
    if (!gpg_dir.ends_with('/')) gpg_dir += '/';
    static_assert(std::size(KEYRING_FILES) == std::size(IndexKey{}.keyring));
    for (size_t i = 0; i < std::size(KEYRING_FILES); ++i)
        key.keyring[i] = identity_of(gpg_dir + KEYRING_FILES[i]);
    key.siglevel = alpm_db_get_siglevel(db);
    return key;
}

util::Fd open_index_dir(const util::Sysroot& sysroot, config::OwnedPath directory) {
    auto dir =
        util::open_own_dir(sysroot, config::CACHE_DIR.directory,
                           fmt::format("{}/{}", config::CACHE_DIR.name, directory.name), "index");
    struct stat st {};
    if (!dir || ::fstat(dir->get(), &st) != 0 || !trusted(st)) return util::Fd();
    return std::move(*dir);
}

util::Fd open_trusted_index(int dir, const std::string& name) {
    util::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st))
        return util::Fd();
    return fd;
}

bool write_index(int dir, const std::string& name, std::string_view bytes) {
    util::FileOptions cache_file;
    cache_file.durable = false;
    return util::replace_file_at(dir, name, bytes, cache_file).has_value();
}

void remove_other_indexes(int dir, std::string_view suffix, const std::set<std::string>& wanted) {
    // Pruning is tidying: a directory that cannot be listed is left as it is.
    for (const auto& entry : util::list_dir(dir).value_or(std::vector<util::DirEntry>{})) {
        const std::string& name = entry.name;
        if (!name.ends_with(suffix) || name.starts_with('.') || wanted.contains(name)) continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dir, name.c_str(), 0);
    }
}

}  // namespace tessera::db
