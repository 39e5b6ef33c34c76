/*
 * Decides which names an index may have, gathers the file identities and signature level that make
 * up its key, and deletes indexes no longer wanted.
 */
#include "db/index_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "util/atomic_file.hpp"
#include "util/dir.hpp"
#include "util/in_root.hpp"

namespace tessera::db {

bool is_index_name(std::string_view name) {
    return util::is_plain_name(name) && !name.starts_with('.');
}

IndexKey database_key(const alpm::Handle& handle, const alpm::SyncDbSetup& db,
                      const std::string& path, const struct stat& database) {
    IndexKey key;
    key.database = identity_of(database);
    // A missing file gives an identity with exists 0, so a ".sig" or keyring that appears later
    // changes the key and forces a rebuild.
    key.signature = identity_of(path + ".sig");
    const std::string& gpg_dir = handle.setup().gpg_dir;  // ends in '/'
    static_assert(std::size(KEYRING_FILES) == std::size(IndexKey{}.keyring));
    for (size_t i = 0; i < std::size(KEYRING_FILES); ++i)
        key.keyring[i] = identity_of(gpg_dir + KEYRING_FILES[i]);
    key.siglevel = alpm::effective_siglevel(handle.setup(), db);
    return key;
}

void remove_other_indexes(int dir, std::string_view suffix, const std::set<std::string>& wanted) {
    // Pruning is tidying: a directory that cannot be listed is left as it is.
    for (const auto& entry : util::list_dir(dir).value_or(std::vector<util::DirEntry>{})) {
        const std::string& name = entry.name;
        // Hidden names are passed over, as is_index_name lets no index have one. The status is
        // taken without following links, so a symbolic link is not a regular file and stays.
        if (!name.ends_with(suffix) || name.starts_with('.') || wanted.contains(name)) continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dir, name.c_str(), 0);
    }
}

}  // namespace tessera::db
