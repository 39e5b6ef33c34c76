#pragma once

#include <string>
#include <vector>

#include "alpm/pacman_conf.hpp"
#include "log/history.hpp"
#include "log/log_transactions.hpp"
#include "models/history.hpp"
#include "system/cached_archives.hpp"
#include "transaction/removed_reasons.hpp"

namespace tessera::transaction {

// The inverse of one transaction of pacman's log: an upgrade or downgrade
// goes back by installing the previous version's archive (pacman keeps the
// reason), a removal by installing the removed version's archive (marked a
// dependency where the backend recorded it so), an install by removing the
// package; a reinstall needs nothing.
struct UndoPlan {
    std::vector<std::string> files;         // the archives to install, in the log's order
    std::vector<std::string> pacman_files;  // the same as pacman under the sysroot sees them
    std::vector<std::string> as_dependencies;
    std::vector<std::string> removals;
    std::vector<std::string> reason_unknown;      // restored without a known reason
    std::vector<models::UndoObstacle> obstacles;  // empty when it can be undone
};

// The names whose archives an undo of `transaction` needs.
system::NameSet archive_names(const log::Transaction& transaction);

// `archives` from find_cached_archives for (at least) archive_names.
UndoPlan plan_undo(const log::Transaction& transaction,
                   const std::vector<system::CachedArchive>& archives, const alpm::PacmanConf& conf,
                   const RemovedReasons& reasons);

// The history page of `query`, each transaction saying whether undo can
// take it (`undoable`, `undo_obstacles`): one look at the cache for all.
util::Result<models::HistoryResponse> history_with_undo(const util::Sysroot& sysroot,
                                                        const alpm::PacmanConf& conf,
                                                        const log::HistoryQuery& query,
                                                        bool use_cache);

}  // namespace tessera::transaction
