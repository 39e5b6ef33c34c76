#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::util {

// Prints `line` and a final "\n" on standard output in one write. A failed
// write (a closed pipe, a full disk) is an error, so that a command never
// reports success for output that did not arrive.
Status print_line(std::string line);
// The same for a text that holds its final "\n" already.
Status print_text(std::string_view text);

}  // namespace tessera::util
