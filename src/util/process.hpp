#pragma once

#include <signal.h>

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

struct ProcessOptions {
    // A program that runs longer is killed (SIGKILL) and the run fails.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Sent to the program when the backend dies first, so that no child
    // outlives a killed command.
    int death_signal = SIGKILL;
};

// Runs argv[0] (looked up on PATH when it has no '/') with exactly these
// arguments, no shell, no standard input, and returns what it printed.
// Fails when the program cannot be started or does not finish in time; the
// program never outlives the call.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

}  // namespace tessera::util
