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

}  // namespace tessera::handlers::actions
