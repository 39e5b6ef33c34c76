#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tessera::test {

// Keys keep the order the backend wrote them in.
using json = nlohmann::ordered_json;

// Runs the backend under test with `args` as given. `env` entries
// ("NAME=value") are added to ours.
ProcessResult run_backend(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {});

// Runs a backend command against the system under `root`.
ProcessResult run_in(const std::filesystem::path& root, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// The environment that turns every index and derived file off.
inline const std::vector<std::string> NO_INDEX = {"TESSERA_NO_INDEX=1"};

// What a command run by run_in prints, byte for byte, after its exit
// status: for comparing whole answers.
std::string answer(const std::filesystem::path& root, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {});

// run_in, expecting exit 0 and exactly one line on standard output; returns
// that line parsed, or null when the command failed.
json run_json(const std::filesystem::path& root, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});

// The argument vector that runs save-mirrors against the system under `root`
// with the file `input` as its standard input, through sh; `shell_first`
// runs before it in the same shell ("ulimit -f 0; ").
std::vector<std::string> save_mirrors_argv(const std::filesystem::path& root,
                                           const std::filesystem::path& input,
                                           const std::string& shell_first = "");

}  // namespace tessera::test
