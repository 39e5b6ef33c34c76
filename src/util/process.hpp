#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessera::util {

struct ProcessOutput {
    int exit_code = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

enum class OutputStream { Out, Err };

// Called with each line a program prints (without its "\n") as soon as the
// line is complete, and with a last line that has no "\n" when the stream ends.
using LineCallback = std::function<void(OutputStream stream, std::string_view line)>;

struct ProcessOptions {
    // A program that runs longer is killed (SIGKILL) and the run fails.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Sent to the program when the backend dies first, so that no child
    // outlives a killed command.
    int death_signal = SIGKILL;
};

// What a caller may add to a run besides the limits.
struct ProcessIo {
    // Sees the output while the program runs; the whole output is returned
    // all the same.
    LineCallback on_line;
    // The program's environment ("NAME=value" entries); the backend's own
    // when not given.
    std::optional<std::vector<std::string>> environment;
};

// Runs argv[0] (looked up on PATH when it has no '/') with exactly these
// arguments, no shell, no standard input, and returns what it printed.
// Fails when the program cannot be started or does not finish in time; the
// program never outlives the call.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {}, const ProcessIo& io = {});

}  // namespace tessera::util
