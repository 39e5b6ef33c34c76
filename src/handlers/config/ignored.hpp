#pragma once

#include <string>

#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::handlers::config {

// Prints one IgnoredPackagesResponse line: the names in stored order.
util::Status list_ignored(const util::Sysroot& sysroot);

// Puts `name` on the ignore list unless it is there (success false then),
// and prints one IgnoreOperationResponse line. A name that could not be a
// package name fails the command and leaves the file untouched.
util::Status ignore_package(const util::Sysroot& sysroot, const std::string& name);

// Takes every entry equal to `name` off the list (success false when there
// is none) and prints one IgnoreOperationResponse line.
util::Status unignore_package(const util::Sysroot& sysroot, const std::string& name);

}  // namespace tessera::handlers::config
