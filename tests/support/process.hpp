#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessera::test {

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH) with no standard input and
// returns what it printed. `env` entries ("NAME=value") are added to ours.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {});

// Starts `argv` (looked up on PATH) with standard input from the file
// `input` (/dev/null when empty) and its output discarded, and returns its
// pid without waiting: for tests that kill it midway.
pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    const std::string& input = "");

// Waits for a process start_process started: its exit status, or 128 + the
// signal that ended it.
int wait_process(pid_t pid);

// run_process with the program's descriptor `fd` open for writing on `path`
// (created or emptied), for what a program writes to a descriptor it is given.
ProcessResult run_process_with_fd(const std::vector<std::string>& argv, int fd,
                                  const std::string& path,
                                  const std::vector<std::string>& env = {});

// Splits output into lines without their "\n".
std::vector<std::string> lines_of(const std::string& text);

}  // namespace tessera::test
