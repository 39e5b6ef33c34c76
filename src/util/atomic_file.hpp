#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::util {

// Replaces the file at `path` with `content` so that it is either wholly the
// old file or wholly the new one, whatever happens midway: the text goes to a
// temporary file in the same directory, is flushed to disk, and is renamed
// over `path`; the directory is flushed too. On failure the temporary file is
// removed, the old file is left as it was, and the error is the failing
// call's errno (errno_error), for the caller to name the file.
Status replace_file(const std::string& path, std::string_view content, mode_t mode);

}  // namespace tessera::util
