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
    std::optional<int> signal;  // the signal that ended it
    bool timed_out = false;     // stopped at the time limit (ProcessOptions::stop_grace)
};

enum class OutputStream { Out, Err };

// Called with each line a program prints (without its "\n") as soon as the
// line is complete, and with a last line that has no "\n" when the stream ends.
// A line longer than MAX_LINE is handed over in pieces of that size.
using LineCallback = std::function<void(OutputStream stream, std::string_view line)>;
inline constexpr size_t MAX_LINE = size_t{64} * 1024;

struct ProcessOptions {
    // A program that runs longer is killed (SIGKILL) and the run fails,
    // unless stop_grace is set.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Sent to the program when the backend dies first, so that no child
    // outlives a killed command.
    int death_signal = SIGKILL;
    // When set, a program past its time limit is asked to stop, as a person
    // would: SIGINT, then SIGTERM when it is still running this long after,
    // then SIGKILL as long after that; the run returns what it printed with
    // `timed_out` set instead of failing.
    std::optional<std::chrono::milliseconds> stop_grace = std::nullopt;
};

// What a caller may add to a run besides the limits.
struct ProcessIo {
    // Sees the output while the program runs; the whole output is returned
    // all the same unless keep_output is false.
    LineCallback on_line;
    // false: `out` and `err` stay empty, so that memory does not grow with
    // what the program prints; only on_line sees it.
    bool keep_output = true;
    // true: its errors go where its output goes, so that every line is seen
    // in the order printed; all are then OutputStream::Out, and `err` stays
    // empty.
    bool merge_errors = false;
    // The program's environment ("NAME=value" entries); the backend's own
    // when not given.
    std::optional<std::vector<std::string>> environment;
};

// Runs argv[0] (looked up on PATH when it has no '/') with exactly these
// arguments, no shell, no standard input, the default action for every
// signal and none blocked (as a shell starts a program), and returns what it
// printed.
// Fails when the program cannot be started or does not finish in time; the
// program never outlives the call.
Result<ProcessOutput> run_program(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {}, const ProcessIo& io = {});

}  // namespace tessera::util
