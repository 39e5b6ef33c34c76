/*
 * Opens the backend's state directory and takes the run lock inside it. take_run_lock goes through
 * open_state_dir first, so the directory exists before the lock file is opened in it.
 */
#include "transaction/state_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "config/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/in_root.hpp"
#include "util/lock.hpp"

namespace tessera::transaction {

util::Result<util::Fd> open_state_dir(const util::Sysroot& sysroot, std::string_view below) {
    std::string dir = util::under(sysroot, config::STATE_DIR.path());
    std::string own = config::STATE_DIR.name;
    // With `below` as "sync", `own` becomes the state directory's name followed by "/sync".
    if (!below.empty()) own += "/" + std::string(below);
    return util::open_own_dir(sysroot, config::STATE_DIR.directory, own,
                              fmt::format("Failed to create state directory {}", dir));
}

util::Result<util::Fd> take_run_lock(const util::Sysroot& sysroot, std::string_view refusal) {
    TRY_ASSIGN(util::Fd state, open_state_dir(sysroot));
    std::string lock_path = util::under(sysroot, config::RUN_LOCK.path());
    // Opened relative to the directory just opened, not by its full path, so a path changed in
    // between cannot lead elsewhere; `lock_path` serves the messages.
    auto lock = util::open_lock_file(state.get(), config::RUN_LOCK.name);
    if (!lock) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to open {}", lock_path), std::move(lock.error())));
    }
    if (auto locked = util::lock_file(lock->get(), util::LockKind::Exclusive, {}); !locked) {
        return std::unexpected(
            util::make_error(fmt::format("{} {}", refusal, lock_path), std::move(locked.error())));
    }
    return std::move(*lock);
}

}  // namespace tessera::transaction
