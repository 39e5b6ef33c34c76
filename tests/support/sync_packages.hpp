#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessera::test {

// One line per package of a sync database file, every field the backend
// reads from it, in the database's order: as libalpm itself loads the file,
// and as the backend's reader and index give it. Equal lines, equal answers.
std::vector<std::string> libalpm_packages(const std::filesystem::path& file);
std::vector<std::string> indexed_packages(const std::filesystem::path& file);

}  // namespace tessera::test
