#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessera::util {

struct ProcessOutput {
    int exit_code = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH when it has no '/') with exactly these
// arguments, no shell, no standard input, and returns what it printed. A
// program that runs longer than `timeout` is killed. Fails when the program
// cannot be started at all.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tessera::util
