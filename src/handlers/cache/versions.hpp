#pragma once

#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::cache {

struct VersionsParams {
    std::string name;
};

// Prints one VersionsResponse line: every archive of the package in every
// CacheDir (by the file-name rule list-cache uses), newest first, each
// compared with the installed version, and the sync repositories' version.
util::Status versions(const Context& context, const VersionsParams& params);

}  // namespace tessera::handlers::cache
