#pragma once

#include <string>
#include <vector>

#include "models/undo.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

struct SetReasonRequest {
    std::string reason;  // "explicit" or "dependency"
    std::vector<std::string> names;
    bool dry_run = false;
};

// `pacman -D --asexplicit|--asdeps -- NAME...` (`pacman` runs it) of the
// installed packages whose reason differs, under the actions' lock. A name
// not installed fails, with nothing changed.
util::Result<models::SetReasonResponse> run_set_reason(const util::Sysroot& sysroot,
                                                       const std::string& pacman,
                                                       const SetReasonRequest& request);

}  // namespace tessera::transaction
