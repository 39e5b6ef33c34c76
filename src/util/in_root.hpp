#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::util {

// `path` as an absolute path without "." or empty components, each ".."
// taking one component away but never going above "/": "/../x/./y/" is
// "/x/y/" (a final "/" is kept).
std::string lexically_clean(std::string_view path);

// The path on this machine of what `path` names for a program that sees the
// sysroot as "/", as pacman's --sysroot does: ".." never climbs above the
// sysroot, and links are followed as if it were the root (an absolute link
// target starts at the sysroot), with the kernel's openat2(RESOLVE_IN_ROOT).
// Components that do not exist yet follow lexically. With the sysroot "/"
// it is lexically_clean(path). The error is the failing call's errno; a
// kernel without openat2 is refused rather than resolved unsafely.
Result<std::string> resolve_in_root(const Sysroot& sysroot, std::string_view path);

// Whether `path`, a path on this machine below the sysroot, names the same
// file when its links are followed as this machine follows them and when
// they are resolved inside the sysroot (as resolve_in_root does): false for
// a link that leads out of the sysroot, which a library given the path would
// follow there. Nothing at the path either way counts as alike. Always true
// under the sysroot "/".
bool resolves_alike(const Sysroot& sysroot, const std::string& path);

// `path` as it is shown to the user: resolved inside the sysroot, or, when
// that fails, only put under it.
std::string shown_in_root(const Sysroot& sysroot, std::string_view path);

// Whether `name` is one plain path component: not empty, not "." or "..",
// no '/'.
bool is_plain_name(std::string_view name);

// Opens what `path` names under the sysroot, resolved as resolve_in_root
// resolves it; `flags` as for open(2), O_CLOEXEC added. The error is the
// failing call's errno.
Result<Fd> open_in_root(const Sysroot& sysroot, std::string_view path, int flags);

// Opens the directory `base` under the sysroot (resolved in the root, made
// when missing) and then each component of `own` below it, making those that
// are missing (mode 0755): a directory of the backend's own, in which it
// creates files. A component of `own` that is a link, or not a directory, is
// refused, so that no planted link can redirect what is written there. On
// failure the error's message is `failure_message`.
Result<Fd> open_own_dir(const Sysroot& sysroot, std::string_view base, std::string_view own,
                        const std::string& failure_message);

}  // namespace tessera::util
