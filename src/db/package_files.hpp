#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alpm/handle.hpp"

namespace tessera::db {

// Every backup file the installed packages list (their %BACKUP%, paths
// relative to RootDir), each with the first package by name that lists it.
std::unordered_map<std::string, std::string> backup_owners(const alpm::Handle& handle);

struct FileOwner {
    std::string name;
    std::string version;
};

// For each of `paths` (relative to RootDir), the first installed package
// whose file list holds it, or none. The packages whose name begins with
// `asked_first` are asked before the others, which are asked only for a path
// still without owner.
std::vector<std::optional<FileOwner>> file_owners(const alpm::Handle& handle,
                                                  const std::vector<std::string>& paths,
                                                  std::string_view asked_first = {});

}  // namespace tessera::db
