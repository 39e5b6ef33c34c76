#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tessera::util {

// A failure: one line of message and the lower-level failures that led to it,
// outermost first. `code` is the errno of the system call at the bottom of
// the chain, 0 when the failure did not come from one.
struct Error {
    std::string message;
    std::vector<std::string> causes;
    int code = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

Error make_error(std::string message);
// The cause's own message and causes follow the new message; its code stays.
Error make_error(std::string message, Error cause);
Error make_error(std::string message, std::string cause);
// A failed result holding just `message`.
inline std::unexpected<Error> failure(std::string message) {
    return std::unexpected(make_error(std::move(message)));
}

// The system's text for errnum (strerror) as the cause, errnum as the code.
Error system_error(std::string message, int errnum);
// Just the system's text for errnum, for primitives whose callers add the
// message: make_error(message, errno_error(e)) equals system_error(message, e).
Error errno_error(int errnum);

// The message and every cause on one line: "message: cause: cause".
std::string one_line(const Error& error);

}  // namespace tessera::util

// NOLINTBEGIN(bugprone-macro-parentheses): `target` may be a declaration.

// Returns the error of `expr` (a Result or Status) from the enclosing
// function, which must return a Result or Status too.
#define TRY(expr)                                                           \
    do {                                                                    \
        if (auto tessera_try_result_ = (expr); !tessera_try_result_)        \
            return std::unexpected(std::move(tessera_try_result_.error())); \
    } while (false)

#define TESSERA_CONCAT_IMPL(a, b) a##b
#define TESSERA_CONCAT(a, b) TESSERA_CONCAT_IMPL(a, b)
#define TESSERA_TRY_ASSIGN_IMPL(result, target, expr)               \
    auto result = (expr);                                           \
    if (!result) return std::unexpected(std::move(result.error())); \
    target = std::move(*result)

// Declares or assigns `target` from the value of `expr`, or returns its
// error: TRY_ASSIGN(auto handle, alpm::get_handle(sysroot)); a statement of
// its own, never the body of an unbraced if.
#define TRY_ASSIGN(target, expr) \
    TESSERA_TRY_ASSIGN_IMPL(TESSERA_CONCAT(tessera_try_result_, __LINE__), target, expr)

// NOLINTEND(bugprone-macro-parentheses)
