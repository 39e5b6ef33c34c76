#pragma once

#include <optional>
#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "models/action.hpp"
#include "transaction/transaction_preview.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

struct ActionRequest {
    PreviewRequest request;  // the kind, the targets and their flags
    bool dry_run = false;
    std::optional<int> progress_fd;
    // pacman's options for an install or a removal; an upgrade's are
    // run_upgrade's
    std::vector<std::string> pacman_options;
    // The setting TESSERA_PACMAN_TIMEOUT as given ("": the default), checked
    // by pacman_time_limit before pacman runs.
    std::string pacman_timeout;
    // A downgrade: the archives (request.files) as pacman, under the
    // sysroot, sees them; request.targets are the NAME=VERSION given.
    std::vector<std::string> pacman_files;
};

struct ActionOutcome {
    models::ActionResponse response;
    // The preview's libalpm handle when only the preview ran: released after
    // the answer is printed, since freeing libalpm's caches first makes the
    // allocator gather them up for the answer, which costs more.
    alpm::Handle handle;
};

// With dry_run, the transaction as libalpm computes it, and nothing changed
// (a refused one is a record too). Otherwise, after the same computation has
// found it possible: one at a time with the scheduled runs (their lock, not
// waited for), refused while pacman's db.lck exists, pacman (`pacman`) run
// with a fixed argument vector (the names after "--"), its lines as progress
// events on progress_fd, and what it did (run_transaction): the record's
// status "done", "done_with_errors" or "failed", pacman's errors and
// warnings, what changed in the local database and the configuration files
// written. A dry run says in refused_now whether the action would be
// refused now. An upgrade
// keeps back the backend's ignored names and previews on a private refresh
// of the sync databases, never the system's.
util::Result<ActionOutcome> run_action(const util::Sysroot& sysroot, const std::string& pacman,
                                       const ActionRequest& action);

struct DowngradeRequest {
    std::vector<std::string> targets;  // NAME=VERSION
    bool dry_run = false;
    bool hold = false;
    std::optional<int> progress_fd;
    std::string pacman_timeout;  // as ActionRequest's
};

// `pacman -U --noconfirm -- FILE...` of the cached archives of those
// versions, in one transaction, as run_action runs it; its preview loads
// each archive under LocalFileSigLevel. A version no archive holds fails,
// with nothing changed. With `hold`, each NAME goes on the backend's ignore
// list once pacman has done it (`held`).
util::Result<ActionOutcome> run_downgrade(const util::Sysroot& sysroot, const std::string& pacman,
                                          const DowngradeRequest& request);

// One change at a time with the scheduled runs and the other actions, and
// none while pacman's db.lck exists: "Failed to VERB: ...". Held while the
// descriptor lives.
util::Result<util::Fd> lock_for_action(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                                       const char* verb);

}  // namespace tessera::transaction
