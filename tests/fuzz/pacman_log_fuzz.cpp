// libFuzzer target for pacman's log read as transactions: the first bytes
// choose the page and the package, the rest is the log. Any log reads, the
// page is the part of the transactions asked for, and every transaction
// began at a line whose stamp converts.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "log/log_history.hpp"
#include "util/fd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera;
    if (size < 3) return 0;
    log::NewestFirstTransactions::Options options{
        data[2] % 2 == 0 ? std::nullopt : std::optional<std::string>("a"), data[0] % 4U,
        data[1] % 8U};
    util::Fd fd(::memfd_create("log", MFD_CLOEXEC));
    if (!fd || ::write(fd.get(), data + 3, size - 3) != static_cast<ssize_t>(size - 3)) return 0;
    auto history = log::read_log_history(fd.get(), size - 3, options);
    if (!history) __builtin_trap();
    uint64_t after_offset =
        history->total > options.page_offset ? history->total - options.page_offset : 0;
    if (history->page.size() != std::min<uint64_t>(options.page_limit, after_offset))
        __builtin_trap();
    for (const auto& transaction : history->page) {
        if (transaction.format == log::StampFormat::Iso &&
            !log::stamp_time(transaction.stamp, transaction.format))
            __builtin_trap();
        if (options.package) {
            for (const auto& change : transaction.changes) {
                if (change.name != *options.package) __builtin_trap();
            }
        }
    }
    return 0;
}
