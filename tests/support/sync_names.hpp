#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tessera::test {

// The package names libalpm itself loads from a sync database file.
std::set<std::string> libalpm_names(const std::filesystem::path& file);

// The names db::for_each_sync_name finds in it, none when it fails.
std::set<std::string> scanned_names(const std::filesystem::path& file);

}  // namespace tessera::test
