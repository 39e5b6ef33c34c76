#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessera::util {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// Sole owner of an open directory stream.
using Dir = std::unique_ptr<DIR, DirClose>;

struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // readdir's d_type
};

// The entries of the open directory `dir_fd` (which stays open and is not
// moved), "." and ".." left out, sorted by name. Fails with the errno of
// opening or of reading it: a listing is never cut short silently.
Result<std::vector<DirEntry>> list_dir(int dir_fd);

}  // namespace tessera::util
