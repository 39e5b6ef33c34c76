#pragma once

#include <dirent.h>

#include <memory>

namespace tessera::util {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// Sole owner of an open directory stream.
using Dir = std::unique_ptr<DIR, DirClose>;

}  // namespace tessera::util
