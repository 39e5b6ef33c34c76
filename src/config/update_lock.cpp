#include "config/update_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "config/app_config.hpp"
#include "util/file.hpp"
#include "util/lock.hpp"

namespace tessera::config {

util::Result<util::Fd> lock_for_update(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, CONFIG_PATH) + ".lock";
    TRY_ASSIGN(util::Fd dir, open_config_dir(sysroot));
    util::Fd fd(
        ::openat(dir.get(), "config.json.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return std::unexpected(
            util::system_error(fmt::format("Failed to open lock file {}", path), errno));
    if (auto locked = util::lock_file(fd.get(), util::LockKind::Exclusive, util::LOCK_WAIT);
        !locked) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to acquire update lock on {}", path), std::move(locked.error())));
    }
    return fd;
}

}  // namespace tessera::config
