#pragma once

namespace tessera::lib {

// The whole program: parses the command line, runs one command, prints its
// JSON line, and returns the exit status (0 success, 1 the command failed,
// 2 the command line was wrong).
int run(int argc, char** argv);

}  // namespace tessera::lib
