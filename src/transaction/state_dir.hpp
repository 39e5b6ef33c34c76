#pragma once

#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

// What the scheduled runs and the actions of the page share to change a
// system through pacman: the backend's state directory and its run lock,
// the private copy of the sync databases, the way pacman is run, and what
// it changed.
namespace tessera::transaction {

// config::STATE_DIR, or the directory `below` inside it, made when missing; none of
// its parts below /var/lib may be a link, so that nothing the backend writes
// there can be redirected.
util::Result<util::Fd> open_state_dir(const util::Sysroot& sysroot, std::string_view below = "");

// Takes config::RUN_LOCK without waiting, so that one scheduled
// run or action changes the system at a time; held while the descriptor
// lives. When another holds it the error's message is `refusal`, a space
// and the lock's path.
util::Result<util::Fd> take_run_lock(const util::Sysroot& sysroot, std::string_view refusal);

}  // namespace tessera::transaction
