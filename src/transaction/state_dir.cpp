#include "transaction/state_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "util/atomic_file.hpp"
#include "util/in_root.hpp"
#include "util/lock.hpp"

namespace tessera::transaction {

util::Result<util::Fd> open_state_dir(const util::Sysroot& sysroot, std::string_view below) {
    std::string dir = util::under(sysroot, STATE_DIR);
    return util::open_own_dir(sysroot, "/var/lib", "tessera/" + std::string(below),
                              fmt::format("Failed to create state directory {}", dir));
}

util::Result<util::Fd> take_run_lock(const util::Sysroot& sysroot, std::string_view refusal) {
    TRY_ASSIGN(util::Fd state, open_state_dir(sysroot));
    std::string lock_path = util::under(sysroot, STATE_DIR) + "/scheduled-run.lock";
    util::Fd lock(::openat(state.get(), "scheduled-run.lock",
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!lock)
        return std::unexpected(
            util::system_error(fmt::format("Failed to open {}", lock_path), errno));
    if (auto locked = util::lock_file(lock.get(), util::LockKind::Exclusive, {}); !locked) {
        return std::unexpected(
            util::make_error(fmt::format("{} {}", refusal, lock_path), std::move(locked.error())));
    }
    return lock;
}

}  // namespace tessera::transaction
