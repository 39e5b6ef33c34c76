#pragma once

#include <alpm.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "alpm/handle.hpp"

namespace tessera::alpm {

// Keeps what libalpm logs at `levels` (a mask of alpm_loglevel_t) while it
// lives, each message one text without its final line break: libalpm's
// errors name only the last failure, its log names each server's.
class LogCapture {
public:
    LogCapture(const Handle& handle, int levels);
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    const std::vector<std::string>& messages() const { return kept_.messages; }

    struct Kept {
        int levels;
        std::vector<std::string> messages;
    };

private:
    alpm_handle_t* handle_;
    Kept kept_;
};

// One message of libalpm's log callback as text, without its final line
// break; "" when it cannot be formatted.
__attribute__((format(printf, 1, 0))) std::string format_log(const char* format, va_list args);

}  // namespace tessera::alpm
