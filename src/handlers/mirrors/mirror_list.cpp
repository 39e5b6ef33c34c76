#include "handlers/mirrors/mirror_list.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "handlers/mirrors/backups.hpp"
#include "handlers/mirrors/entries_decode.hpp"
#include "handlers/respond.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

namespace tessera::handlers::mirrors {

namespace {

constexpr size_t kBackupsKept = 3;

// Whole seconds since the epoch, the fraction dropped; nothing before it.
std::optional<int64_t> epoch_seconds(const struct timespec& t) {
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<int64_t>(t.tv_sec);
}

std::string backup_name(const struct timespec& now) {
    struct tm tm {};
    gmtime_r(&now.tv_sec, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    return fmt::format("{}{}.{:09}Z", BACKUP_PREFIX, stamp, now.tv_nsec);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool has_control_or_space(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> entries_problem(const std::vector<models::MirrorEntry>& entries) {
    bool any_enabled = false;
    for (const auto& e : entries) {
        bool scheme = e.url.starts_with("http://") || e.url.starts_with("https://") ||
                      e.url.starts_with("ftp://") || e.url.starts_with("file://");
        if (!scheme || has_control_or_space(e.url)) {
            return fmt::format("'{}' is not an http, https, ftp or file address without spaces",
                               util::printable(e.url));
        }
        // A comment must read back as itself: one line, no blanks around it.
        if (e.comment &&
            (e.comment->empty() || e.comment->find_first_of("\n\r") != std::string::npos ||
             is_blank(e.comment->front()) || is_blank(e.comment->back()) ||
             e.comment->front() == '#' || !util::is_valid_utf8(*e.comment))) {
            return fmt::format(
                "the comment of '{}' is not one line of text without surrounding blanks or a "
                "leading #",
                util::printable(e.url));
        }
        any_enabled = any_enabled || e.enabled;
    }
    if (!any_enabled) return std::string("no entry is enabled");
    return std::nullopt;
}

util::Status list_mirrors(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, MIRRORLIST_PATH);
    auto text = util::read_file(path, fmt::format("Failed to read mirror list {}", path));
    if (!text) return std::unexpected(std::move(text.error()));
    struct stat st {};
    models::MirrorListResponse response;
    if (::stat(path.c_str(), &st) == 0) response.modified = epoch_seconds(st.st_mtim);
    response.entries = parse_mirror_list(*text);
    response.total = response.entries.size();
    for (const auto& e : response.entries) response.enabled += e.enabled ? 1 : 0;
    return respond(response);
}

util::Status save_mirrors(const util::Sysroot& sysroot, std::string_view input) {
    auto entries = decode_mirror_entries(input);
    if (!entries)
        return std::unexpected(util::make_error("Invalid mirror list", std::move(entries.error())));
    if (auto problem = entries_problem(*entries)) {
        return std::unexpected(util::make_error("Invalid mirror list", *problem));
    }
    std::string path = util::under(sysroot, MIRRORLIST_PATH);
    std::string dir = path.substr(0, path.rfind('/'));
    models::SaveMirrorsResponse response;

    int read_errno = 0;
    auto old =
        util::read_file(path, fmt::format("Failed to read mirror list {}", path), &read_errno);
    if (old) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        std::string backup = dir + "/" + backup_name(now);
        if (int err = util::replace_file(backup, *old, 0644); err != 0) {
            return std::unexpected(util::system_error(
                fmt::format("Failed to write mirror list backup {}", backup), err));
        }
        response.backup = backup;
    } else if (read_errno != ENOENT) {
        return std::unexpected(std::move(old.error()));
    }
    if (int err = util::replace_file(path, format_mirror_list(*entries), 0644); err != 0) {
        return std::unexpected(
            util::system_error(fmt::format("Failed to write mirror list {}", path), err));
    }
    response.total = entries->size();
    for (const auto& e : *entries) response.enabled += e.enabled ? 1 : 0;
    if (auto pruned = cleanup_old_backups(sysroot, kBackupsKept))
        response.removed_backups = pruned->removed;
    return respond(response);
}

}  // namespace tessera::handlers::mirrors
