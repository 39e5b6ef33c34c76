#pragma once

#include <optional>
#include <string>

#include "alpm/handle.hpp"
#include "models/undo.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

struct UndoRequest {
    std::optional<std::string> id;  // history's id; the newest transaction when absent
    bool dry_run = false;
    std::optional<int> progress_fd;
    std::string pacman_timeout;  // as ActionRequest's
};

struct UndoOutcome {
    models::UndoResponse response;
    // The preview's handle in a dry run, released after the answer is
    // printed (as ActionOutcome's).
    alpm::Handle handle;
};

// Rolls back one transaction of pacman's log (`pacman` runs it): `pacman -U`
// of the archives of the versions it replaced or removed, `pacman -D
// --asdeps` of the restored packages the backend knows were dependencies,
// `pacman -R` of the packages it installed that nothing still needs; a step
// that fails leaves the later ones not run. Refused, with nothing changed,
// when the id names no transaction of the log as it is now, when a later
// transaction changed one of its packages, when an archive is not in the
// cache, when it has no end, or when pacman would refuse the first step (a
// dry run answers with the record instead). Everything from the reading of
// the log on runs under the actions' lock.
util::Result<UndoOutcome> run_undo(const util::Sysroot& sysroot, const std::string& pacman,
                                   const UndoRequest& request);

}  // namespace tessera::transaction
