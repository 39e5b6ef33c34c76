/*
 * Turns the state of each sync repository into a record, with its index state and signature
 * outcome put into words.
 */
#include "db/database_states.hpp"

#include <unistd.h>

#include "db/sync_status.hpp"

namespace tessera::db {

namespace {

// Off leaves the switch and shares the final return, which also covers a value outside the
// enumeration.
std::string index_word(IndexState state) {
    switch (state) {
        case IndexState::Current:
            return "current";
        case IndexState::Rebuilt:
            return "rebuilt";
        case IndexState::Stale:
            return "stale";
        case IndexState::NoFile:
            return "none";
        case IndexState::Off:
            break;
    }
    return "off";
}

// The order of the checks matters: without a .sig file the answer is "absent" whatever the
// signature level, and with one it is "unchecked" when the level lacks ALPM_SIG_DATABASE. Only
// after both does `refused` decide.
std::string signature_word(const alpm::Handle& handle, const SyncRepo& repo) {
    if (::access((sync_db_file(handle, repo.name) + ".sig").c_str(), F_OK) != 0) return "absent";
    if ((alpm::effective_siglevel(handle.setup(), *repo.db) & ALPM_SIG_DATABASE) == 0)
        return "unchecked";
    return repo.refused ? "invalid" : "valid";
}

}  // namespace

std::vector<models::DatabaseInfo> database_states(const alpm::Handle& handle, Repositories& read) {
    // "rebuilt" only once the index is written.
    read.repos.finish_writes();
    std::vector<models::DatabaseInfo> states;
    for (size_t i = 0; i < read.repos.size(); ++i) {
        const SyncRepo& repo = read.repos[i];
        // The package count stays unset without an index, which tells that case from an index of 0
        // packages.
        states.push_back(models::DatabaseInfo{
            .repository = repo.name,
            .file = sync_db_file(handle, repo.name),
            .refreshed_at = repo.refreshed_at,
            .size = repo.file_size,
            .packages = repo.index ? std::optional<uint64_t>(repo.index->size()) : std::nullopt,
            .signature = signature_word(handle, repo),
            .readable = repo.usable(),
            .index = index_word(repo.index_state),
            .warning = repo.warning,
        });
    }
    return states;
}

}  // namespace tessera::db
