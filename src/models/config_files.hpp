#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

struct ConfigFile {
    std::string path;
    std::string kind;  // "pacnew", "pacsave", "pacorig"
    std::string original;
    bool original_exists = false;
    std::optional<std::string> owner;  // the installed package that owns the original
    int64_t modified = 0;              // seconds since the epoch
    int64_t size = 0;
    // null when the original is missing or not a regular file that can be read
    std::optional<bool> differs;
};
TESSERA_JSON_RECORD(ConfigFile, path, kind, original, original_exists, owner, modified, size,
                    differs)

struct ConfigFilesResponse {
    std::vector<ConfigFile> files;  // by path
    uint64_t total = 0;
    std::vector<std::string> warnings;  // directories not searched, and why
};
TESSERA_JSON_RECORD(ConfigFilesResponse, files, total, warnings)

}  // namespace tessera::models
