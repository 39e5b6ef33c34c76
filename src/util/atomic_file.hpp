#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::util {

struct FileOptions {
    mode_t mode = 0644;
    std::optional<uid_t> owner;  // with `group`: given to the new file
    std::optional<gid_t> group;
    // Temporaries of earlier writers that died, removed before writing:
    // ".FAMILY*.tmp.XXXXXX"; empty for the file's own name.
    std::string stale_family;
    // Forced to disk before it replaces the old file. Off only for caches
    // that check themselves, where a file torn by a crash is rebuilt; their
    // old file is removed just before the new one takes its name.
    bool durable = true;
    // Written past the page cache where the file system allows (O_DIRECT):
    // for a large cache file written once and then read a few pages at a
    // time, which would otherwise cost a fresh page of memory for every page
    // written.
    bool uncached = false;
};

// Replaces the file `name` in the open directory `dir_fd` with `content` so
// that it is either wholly the old file or wholly the new one, whatever
// happens midway, a kill included. The text goes to a temporary file in the
// same directory, locked while it lives, is flushed to disk and renamed over
// `name` (a link there is replaced, never written through); the directory
// is flushed too. The temporary is named ".NAME.tmp.XXXXXX", so that it never
// passes for the file or one of its backups, and a later writer removes it
// when its writer died (only regular files of that pattern that nobody
// holds). On failure the old file is left as it was and the error is the
// failing call's errno (errno_error), for the caller to name the file.
Status replace_file_at(int dir_fd, const std::string& name, std::string_view content,
                       const FileOptions& options = {});

// Removes the temporaries that died with their writers ("." + `family`,
// anything, ".tmp." and six characters) from the open directory.
void remove_stale_temporaries(int dir_fd, std::string_view family);

// Whether a directory entry's name is such a temporary, of any family.
bool is_temporary_name(std::string_view name);

}  // namespace tessera::util
