#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

// One sync database file as the backend finds it.
struct DatabaseInfo {
    std::string repository;
    std::string file;  // the path libalpm reads
    // The file's modification time (Unix seconds), which libalpm sets to the
    // mirror's time of the database it downloaded; null when there is no file.
    std::optional<int64_t> refreshed_at;
    std::optional<int64_t> size;       // bytes; null when there is no file
    std::optional<uint64_t> packages;  // null when libalpm holds none for it
    // "absent" (no .sig beside it), "unchecked" (SigLevel does not check
    // database signatures), "valid" or "invalid".
    std::string signature;
    bool readable = false;  // libalpm holds its packages
    // "current" (its index matched the file), "rebuilt" (it did not, and was
    // written anew now), "stale" (it did not, and cannot be written here),
    // "off" (TESSERA_NO_INDEX) or "none" (there is no file to index).
    std::string index;
    std::optional<std::string> warning;  // why it is not readable
};
TESSERA_JSON_RECORD(DatabaseInfo, repository, file, refreshed_at, size, packages, signature,
                    readable, index, warning)

struct DatabasesResponse {
    std::vector<DatabaseInfo> system;     // pacman's own, in pacman.conf's order
    std::vector<DatabaseInfo> refreshed;  // the private copy's; [] when there is none
    std::vector<std::string> warnings;
};
TESSERA_JSON_RECORD(DatabasesResponse, system, refreshed, warnings)

}  // namespace tessera::models
