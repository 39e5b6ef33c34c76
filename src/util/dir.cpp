/*
 * Loads a directory's entries into memory and sorts them by name, so that the order does not
 * depend on the file system.
 */
#include "util/dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace tessera::util {

Result<std::vector<DirEntry>> list_dir(int dir_fd) {
    // A directory of its own: the stream's offset is not the caller's.
    Dir dir(::fdopendir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) return std::unexpected(errno_error(errno));
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared before each
        // call tells them apart, as a leftover value would look like an error.
        errno = 0;
        struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(errno_error(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace tessera::util
