#pragma once

#include <cstddef>
#include <string>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::files {

struct FileSearchParams {
    std::string text;
    bool regex = false;
    size_t offset = 0;
    size_t limit = 50;
};

// Prints one FileSearchResponse line: a page of the sync packages whose
// files match, as pacman -F (or -Fx with --regex) finds them, from the
// ".files" databases through their index.
util::Status file_search(const Context& context, const FileSearchParams& params);

// Runs pacman -Fy under the actions' locks and prints one
// RefreshFilesResponse line: which ".files" databases it changed.
util::Status refresh_files(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::files
