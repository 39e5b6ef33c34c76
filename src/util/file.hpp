#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::util {

// The whole content of the file at `path`. On failure the error's message is
// `failure_message`, its cause the system's text and its code the errno.
Result<std::string> read_file(const std::string& path, const std::string& failure_message);

// The rest of the content of the open file `fd`; fails as read_file does.
Result<std::string> read_fd(int fd, const std::string& failure_message);

// Creates `dir` and its missing parents (mode 0755); an existing directory
// is no error. On failure the error's message is `failure_message`.
Status ensure_directory(const std::string& dir, const std::string& failure_message);

// Everything on standard input, up to `limit` bytes (more is an error).
Result<std::string> read_standard_input(size_t limit);

// Writes all of `data` to `fd`, resuming after partial writes and EINTR.
// The error is the failing write's errno (errno_error).
Status write_all(int fd, std::string_view data);

}  // namespace tessera::util
