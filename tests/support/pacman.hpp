#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"

// pacman as the oracle. `pacman --sysroot` enters the root with chroot, so
// everything here needs root.
namespace tessera::test {

// Runs pacman on the system under `root`.
ProcessResult run_pacman(const std::filesystem::path& root, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// The lines pacman prints for `args`, in the C locale.
std::vector<std::string> pacman_lines(const std::filesystem::path& root,
                                      const std::vector<std::string>& args);
std::set<std::string> pacman_set(const std::filesystem::path& root,
                                 const std::vector<std::string>& args);

// Package name to the first repository `pacman -Si` shows for it.
std::map<std::string, std::string> pacman_first_repos(const std::filesystem::path& root,
                                                      const std::vector<std::string>& names);

// One package block of `pacman -Qi` or `-Si` output: each field's values,
// list fields split at pacman's two-space separator, continuation lines
// (Optional Deps) as further values, "None" as no values.
using PacmanInfo = std::map<std::string, std::vector<std::string>>;

// Every block pacman prints for `args`, run with LC_ALL=C and TZ=UTC.
std::vector<PacmanInfo> pacman_info(const std::filesystem::path& root,
                                    const std::vector<std::string>& args);

// A size as pacman prints it ("1000.00 B", "4.88 KiB"), in the unit of
// `unit_of` when given (-Si prints the installed size in the download
// size's unit).
std::string pacman_size(int64_t bytes, const std::string& unit_of = "");
// A date as pacman prints it in the C locale, UTC.
std::string pacman_date(int64_t seconds);

}  // namespace tessera::test
