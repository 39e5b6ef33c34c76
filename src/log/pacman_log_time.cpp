#include "log/pacman_log_time.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "log/pacman_log.hpp"
#include "util/in_root.hpp"
#include "util/reverse_lines.hpp"

namespace tessera::log {

namespace {

// No upgrade line is this long; a longer line is passed over.
constexpr size_t MAX_LINE = 64u << 10;

}  // namespace

util::Result<std::optional<time_t>> last_upgrade_time(const util::Sysroot& sysroot,
                                                      const alpm::PacmanConf& conf) {
    std::string path = conf.log_file.value_or("/var/log/pacman.log");
    std::string failure = fmt::format("Failed to read pacman's log {}", util::under(sysroot, path));
    // Not blocking at open: a FIFO planted there is refused below, not waited on.
    auto fd = util::open_in_root(sysroot, path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (fd.error().code == ENOENT) return std::nullopt;
        return std::unexpected(util::make_error(failure, std::move(fd.error())));
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(util::system_error(failure, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(util::make_error(failure, "not a regular file"));

    auto size = static_cast<uint64_t>(st.st_size);
    util::ReverseLines lines(fd->get(), size - std::min<uint64_t>(size, LOG_SCAN_LIMIT), size,
                             MAX_LINE);
    LogLineParser parser;
    for (;;) {
        auto next = lines.next();
        if (!next) return std::unexpected(util::make_error(failure, std::move(next.error())));
        if (!*next) return std::nullopt;
        // The first line of the part read may begin before it: only whole
        // lines count, and a cut one is no upgrade line's tail to trust.
        if ((*next)->too_long) continue;
        auto line = parser.parse((*next)->text);
        if (!line) continue;
        auto change = parse_change(*line);
        if (change && change->action == ChangeAction::Upgraded)
            return stamp_time(line->stamp, line->format);
    }
}

}  // namespace tessera::log
