#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::util {

// The rest of the content of the open file `fd`, reading no more than
// `limit` bytes: a longer one fails (code EFBIG, the limit in the cause), so
// that no file, link to /dev/zero or endless pipe can exhaust memory. On
// failure the error's message is `failure_message`, its cause the system's
// text and its code the errno.
Result<std::string> read_fd(int fd, const std::string& failure_message, size_t limit);

// The content of the file at `path`, taken as it is (the caller's own
// path), read as read_fd reads.
Result<std::string> read_file(const std::string& path, const std::string& failure_message,
                              size_t limit);

// The content of the file `path` names under the sysroot, resolved in it
// (util/in_root.hpp), read as read_fd reads.
Result<std::string> read_file_in_root(const Sysroot& sysroot, std::string_view path,
                                      const std::string& failure_message, size_t limit);

// Opens `name` in the directory `dir_fd` for reading when it is a regular
// file: a link is not followed (ELOOP) and a FIFO or device neither blocks
// the open nor is read (the error's code is EINVAL). The error is errno's.
Result<Fd> open_regular_at(int dir_fd, const char* name);

// Everything on standard input, up to `limit` bytes (more is an error).
Result<std::string> read_standard_input(size_t limit);

// Writes all of `data` to `fd`, resuming after partial writes and EINTR.
// The error is the failing write's errno (errno_error).
Status write_all(int fd, std::string_view data);

// Reads up to `size` bytes into `buffer`, fewer only at the end of the file;
// how many. The error is read's errno (errno_error).
Result<size_t> read_full(int fd, char* buffer, size_t size);

}  // namespace tessera::util
