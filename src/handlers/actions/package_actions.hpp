#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::actions {

struct UpgradeParams {
    bool dry_run = false;
    std::optional<int> progress_fd;  // checked open for writing by the option
};

struct InstallParams {
    std::vector<std::string> names;
    bool dry_run = false;
    bool as_deps = false;
    std::optional<int> progress_fd;
};

struct RemoveParams {
    std::vector<std::string> names;
    bool dry_run = false;
    bool recursive = false;
    std::optional<int> progress_fd;
};

// Each prints an ActionResponse. With dry_run, the transaction as libalpm
// computes it, and nothing changed (a refused one is a record too).
// Otherwise, after the same computation has found it possible: one at a
// time with the scheduled runs (their lock, not waited for), refused while
// pacman's db.lck exists, pacman run with a fixed argument vector (the
// names after "--"), its lines as progress events on progress_fd, and what
// changed in the local database.

// A full upgrade as the scheduled upgrade does it: `pacman -Syu` with the
// backend's ignored names as --ignore; its preview on a private refresh of
// the sync databases, never the system's.
util::Status upgrade_system(const Context& context, const UpgradeParams& params);

// `pacman -S --needed [--asdeps] -- NAME...` from the sync databases as they are.
util::Status install_packages(const Context& context, const InstallParams& params);

// `pacman -R [-s] -- NAME...`; a HoldPkg among what would go is refused.
util::Status remove_packages(const Context& context, const RemoveParams& params);

struct DowngradeParams {
    std::vector<std::string> targets;  // NAME=VERSION
    bool dry_run = false;
    bool hold = false;
    std::optional<int> progress_fd;
};

// `pacman -U --noconfirm -- FILE...` of the cached archives of those
// versions, in one transaction; its preview loads each archive under
// LocalFileSigLevel, as pacman -U does. With `hold`, each NAME goes on the
// backend's ignore list once pacman has done it.
util::Status downgrade_packages(const Context& context, const DowngradeParams& params);

struct UndoParams {
    std::optional<std::string> id;  // history's id; the newest transaction when absent
    bool dry_run = false;
    std::optional<int> progress_fd;
};

// Rolls back one transaction of pacman's log: `pacman -U` of the archives
// of the versions it replaced or removed, `pacman -D --asdeps` of the
// restored packages the backend knows were dependencies, `pacman -R` of the
// packages it installed that nothing still needs. Refused, with nothing
// changed, when an id names no transaction of the log as it is now, when a
// later transaction changed one of its packages, when an archive is not in
// the cache, or when pacman would refuse the first step. Prints an
// UndoResponse.
util::Status undo_transaction(const Context& context, const UndoParams& params);

struct SetReasonParams {
    std::string reason;  // "explicit" or "dependency"
    std::vector<std::string> names;
    bool dry_run = false;
};

// `pacman -D --asexplicit|--asdeps -- NAME...` of the installed packages
// whose reason differs. Prints a SetReasonResponse.
util::Status set_reason(const Context& context, const SetReasonParams& params);

}  // namespace tessera::handlers::actions
