#pragma once

#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::ignore {

struct IgnoreParams {
    std::string name;  // a package name, matched byte for byte
};

// Prints one IgnoredPackagesResponse line: the names in stored order.
util::Status list_ignored(const Context& context, const NoParams& params);

// Puts the name on the ignore list unless it is there (success false then),
// and prints one IgnoreOperationResponse line. A name that could not be a
// package name fails the command and leaves the file untouched.
util::Status ignore_package(const Context& context, const IgnoreParams& params);

// Takes every entry equal to the name off the list (success false when there
// is none) and prints one IgnoreOperationResponse line.
util::Status unignore_package(const Context& context, const IgnoreParams& params);

}  // namespace tessera::handlers::ignore
