/*
 * Opens the lock file by name in the open configuration directory and takes an exclusive lock on
 * it, naming the file's whole path in the error of either step.
 */
#include "config/update_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "config/app_config.hpp"
#include "config/paths.hpp"
#include "util/file.hpp"
#include "util/lock.hpp"

namespace tessera::config {

util::Result<util::Fd> lock_for_update(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, CONFIG_LOCK.path());
    TRY_ASSIGN(util::Fd dir, open_config_dir(sysroot));
    auto fd = util::open_lock_file(dir.get(), CONFIG_LOCK.name);
    if (!fd) {
        return std::unexpected(util::make_error(fmt::format("Failed to open lock file {}", path),
                                                std::move(fd.error())));
    }
    if (auto locked = util::lock_file(fd->get(), util::LockKind::Exclusive, util::LOCK_WAIT);
        !locked) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to acquire update lock on {}", path), std::move(locked.error())));
    }
    // Moved out, not closed: the descriptor carries the lock to the caller, while the error
    // returns above give it up.
    return std::move(*fd);
}

}  // namespace tessera::config
