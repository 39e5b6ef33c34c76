#pragma once

#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "models/action.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

enum class ActionKind { Upgrade, Install, Remove };

// "upgrade", "install" or "remove".
const char* action_name(ActionKind kind);

struct PreviewRequest {
    ActionKind kind = ActionKind::Upgrade;
    std::vector<std::string> targets;    // package or group names; none for an upgrade
    bool as_deps = false;                // install --as-deps (pacman --asdeps)
    bool recursive = false;              // remove --recursive (pacman -s)
    std::vector<std::string> hold_pkgs;  // pacman.conf's HoldPkg
    util::Sysroot sysroot;               // where the handle's databases are
    // For an upgrade, to say why a package is held back: pacman.conf's
    // IgnorePkg and IgnoreGroup, and the backend's ignore list (which the
    // handle holds as IgnorePkg too).
    std::vector<std::string> ignore_pkgs;
    std::vector<std::string> ignore_groups;
    std::vector<std::string> ignore_list;
};

// The transaction that `pacman -Syu`, `pacman -S --needed NAME...` or
// `pacman -R [-s] NAME...` with --noconfirm would carry out on the databases
// of `handle`, computed by libalpm as pacman computes it and released
// unchanged: targets found as pacman finds them (a package, a provider, or
// the members of a group), each question answered as --noconfirm answers it
// and recorded, what pacman would refuse, and libalpm's warnings. Fills the
// plan, the totals, `refusals`, `answers`, `warnings`, `held_back`, `error`
// and `status` (Possible, Refused or NothingToDo). Fails only when libalpm cannot
// start a transaction at all.
util::Result<models::ActionResponse> preview_transaction(const alpm::Handle& handle,
                                                         const PreviewRequest& request);

}  // namespace tessera::transaction
