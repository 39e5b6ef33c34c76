/*
 * Collects log messages by registering a callback with a pointer into the capture itself, so the
 * capture must stay in place and must not outlive its handle. libalpm calls record, which filters
 * by level, formats through format_log and appends the text.
 */
#include "alpm/log_capture.hpp"

#include <cstdarg>
#include <cstdio>

namespace tessera::alpm {

std::string format_log(const char* format, va_list args) {
    va_list copy;
    // The measuring call uses up its argument list, and the second vsnprintf needs `args` still
    // unread.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return "";
    // One more for the NUL that vsnprintf writes; the resize below drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

namespace {

__attribute__((format(printf, 3, 0))) void record(void* context, alpm_loglevel_t level,
                                                  const char* format, va_list args) {
    auto* kept = static_cast<LogCapture::Kept*>(context);
    if ((kept->levels & level) == 0) return;
    if (std::string text = format_log(format, args); !text.empty())
        kept->messages.push_back(std::move(text));
}

}  // namespace

LogCapture::LogCapture(const Handle& handle, int levels)
    : handle_(handle.get()), kept_{levels, {}} {
    alpm_option_set_logcb(handle_, record, &kept_);
}

LogCapture::~LogCapture() { alpm_option_set_logcb(handle_, nullptr, nullptr); }

}  // namespace tessera::alpm
