#pragma once

#include <string>

#include "util/error.hpp"

namespace tessera::util {

// Prints `line` and a final "\n" on standard output in one write. A failed
// write (a closed pipe, a full disk) is an error, so that a command never
// reports success for output that did not arrive.
Status print_line(std::string line);

}  // namespace tessera::util
