/*
 * Writes text straight to the standard output descriptor and turns a failed write into an error
 * that carries the cause, for the caller to pass on.
 */
#include "util/output.hpp"

#include <unistd.h>

#include "util/file.hpp"

namespace tessera::util {

Status print_line(std::string line) {
    line += '\n';
    return print_text(line);
}

Status print_text(std::string_view text) {
    if (auto written = write_all(STDOUT_FILENO, text); !written) {
        return std::unexpected(
            make_error("Failed to write the response to standard output", written.error()));
    }
    return {};
}

}  // namespace tessera::util
