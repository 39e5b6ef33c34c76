/*
 * Loads a stored sync index by stages, giving nothing as soon as the file, its key or its content
 * is not accepted.
 */
#include "db/index_files.hpp"

#include "util/cache_files.hpp"

namespace tessera::db {

std::optional<SyncIndex> read_trusted_index(int dir_fd, const std::string& name,
                                            const std::optional<IndexKey>& key) {
    auto fd = util::open_trusted_file(dir_fd, name);
    if (!fd) return std::nullopt;
    if (key && SyncIndex::key_of_file(fd->get()) != key) return std::nullopt;
    auto read = SyncIndex::from_file(fd->get());
    // The key is compared again on the index as loaded, since the earlier look was a separate
    // read.
    if (!read || (key && read->key() != *key)) return std::nullopt;
    return std::move(*read);
}

}  // namespace tessera::db
