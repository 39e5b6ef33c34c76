#pragma once

#include <string>
#include <vector>

#include "alpm/handle.hpp"
#include "models/action.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::transaction {

// Downgrade and Undo install archive files, as pacman -U does.
enum class ActionKind { Upgrade, Install, Remove, Downgrade, Undo };

// "upgrade", "install", "remove", "downgrade" or "undo".
const char* action_name(ActionKind kind);

// Whether the action installs archive files (PreviewRequest::files).
bool installs_files(ActionKind kind);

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
    // Downgrade and Undo: the archives, each loaded under LocalFileSigLevel.
    std::vector<std::string> files;
};

// The transaction that `pacman -Syu`, `pacman -S --needed NAME...`,
// `pacman -U FILE...` or `pacman -R [-s] NAME...` with --noconfirm would carry out on the databases
// of `handle`, computed by libalpm as pacman computes it and released
// unchanged: targets found as pacman finds them (a package, a provider, or
// the members of a group), each question answered as --noconfirm answers it
// and recorded, what pacman would refuse, and libalpm's warnings. Fills the
// plan, the totals, `refusals`, `answers`, `warnings`, `held_back`, `error`
// and `status` (Possible, Refused or NothingToDo). Fails only when libalpm cannot
// start a transaction at all.
util::Result<models::ActionResponse> preview_transaction(const alpm::Handle& handle,
                                                         const PreviewRequest& request);

// An installed package that a removal would leave, and why.
struct KeptBack {
    std::string name;
    std::string reason;
};

struct Removable {
    std::vector<models::PlannedRemoval> remove;  // what `pacman -R NAME...` would remove
    std::vector<KeptBack> kept;
};

// Of the installed packages `names`, those that `pacman -R --noconfirm`
// could remove once `files` are installed as `pacman -U` installs them:
// libalpm checks the dependencies of both in one computed transaction, and
// each package another still needs, or that is a HoldPkg, is kept with the
// reason. Names not installed are passed over.
util::Result<Removable> removable_after(const alpm::Handle& handle,
                                        const std::vector<std::string>& files,
                                        const std::vector<std::string>& names,
                                        const std::vector<std::string>& hold_pkgs);

}  // namespace tessera::transaction
