#include "util/output.hpp"

#include <unistd.h>

#include "util/file.hpp"

namespace tessera::util {

Status print_line(std::string line) {
    line += '\n';
    if (int err = write_all(STDOUT_FILENO, line); err != 0) {
        return std::unexpected(
            system_error("Failed to write the response to standard output", err));
    }
    return {};
}

}  // namespace tessera::util
