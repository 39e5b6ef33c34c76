#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tessera::test {

// Keys keep the order the backend wrote them in.
using json = nlohmann::ordered_json;

// Runs a backend command against the system under `sysroot`, expects exit 0
// and exactly one line on standard output, and returns that line parsed.
json run_json(const std::string& sysroot, const std::vector<std::string>& args);

// The lines pacman prints for `args`, run on the system under `sysroot`.
std::vector<std::string> pacman_lines(const std::string& sysroot, const std::vector<std::string>& args);
std::set<std::string> pacman_set(const std::string& sysroot, const std::vector<std::string>& args);

// Package name to the first repository `pacman -Si` shows for it.
std::map<std::string, std::string> pacman_first_repos(const std::string& sysroot,
                                                      const std::vector<std::string>& names);

}  // namespace tessera::test
