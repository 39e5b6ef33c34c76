#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::files {

struct OwnerParams {
    std::vector<std::string> paths;  // absolute, under the sysroot
};

// Prints one OwnerResponse line: the installed owners of each path, as
// pacman -Qo finds them.
util::Status owner(const Context& context, const OwnerParams& params);

struct FilesParams {
    std::string name;
    size_t offset = 0;
    size_t limit = 50;
};

// Prints one PackageFilesResponse line: a page of the files an installed
// package owns, as pacman -Ql lists them; fails with "Package '{name}' is
// not installed".
util::Status package_files(const Context& context, const FilesParams& params);

}  // namespace tessera::handlers::files
