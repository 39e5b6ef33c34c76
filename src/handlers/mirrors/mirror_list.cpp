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

constexpr size_t BACKUPS_KEPT = 3;

// save-mirrors' input is a list of entries, a few hundred kilobytes at most.
constexpr size_t INPUT_LIMIT = 16u << 20;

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

}  // namespace

util::Status check_entries(const std::vector<models::MirrorEntry>& entries) {
    bool any_enabled = false;
    for (const auto& e : entries) {
        bool scheme = e.url.starts_with("http://") || e.url.starts_with("https://") ||
                      e.url.starts_with("ftp://") || e.url.starts_with("file://");
        if (!scheme || util::has_space_or_control(e.url)) {
            return util::failure(
                fmt::format("'{}' is not an http, https, ftp or file address without spaces",
                            util::printable(e.url)));
        }
        // A comment must read back as itself: one line, no blanks around it.
        if (e.comment &&
            (e.comment->empty() || e.comment->find_first_of("\n\r") != std::string::npos ||
             is_blank(e.comment->front()) || is_blank(e.comment->back()) ||
             e.comment->front() == '#' || !util::is_valid_utf8(*e.comment))) {
            return util::failure(fmt::format(
                "the comment of '{}' is not one line of text without surrounding blanks or a "
                "leading #",
                util::printable(e.url)));
        }
        any_enabled = any_enabled || e.enabled;
    }
    if (!any_enabled) return util::failure("no entry is enabled");
    return {};
}

util::Status list_mirrors(const Context& context, const NoParams&) {
    std::string path = util::under(context.sysroot, MIRRORLIST_PATH);
    TRY_ASSIGN(std::string text,
               util::read_file(path, fmt::format("Failed to read mirror list {}", path)));
    struct stat st {};
    models::MirrorListResponse response;
    if (::stat(path.c_str(), &st) == 0) response.modified = epoch_seconds(st.st_mtim);
    response.entries = parse_mirror_list(text);
    response.total = response.entries.size();
    for (const auto& e : response.entries) response.enabled += e.enabled ? 1 : 0;
    return respond(response);
}

util::Status save_mirrors(const Context& context, const NoParams&) {
    const util::Sysroot& sysroot = context.sysroot;
    TRY_ASSIGN(std::string input, util::read_standard_input(INPUT_LIMIT));
    auto entries = decode_mirror_entries(input);
    if (!entries)
        return std::unexpected(util::make_error("Invalid mirror list", std::move(entries.error())));
    if (auto checked = check_entries(*entries); !checked)
        return std::unexpected(util::make_error("Invalid mirror list", std::move(checked.error())));
    std::string path = util::under(sysroot, MIRRORLIST_PATH);
    std::string dir = path.substr(0, path.rfind('/'));
    models::SaveMirrorsResponse response;

    auto old = util::read_file(path, fmt::format("Failed to read mirror list {}", path));
    if (old) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        std::string backup = dir + "/" + backup_name(now);
        if (auto replaced = util::replace_file(backup, *old, 0644); !replaced) {
            return std::unexpected(
                util::make_error(fmt::format("Failed to write mirror list backup {}", backup),
                                 std::move(replaced.error())));
        }
        response.backup = backup;
    } else if (old.error().code != ENOENT) {
        return std::unexpected(std::move(old.error()));
    }
    if (auto replaced = util::replace_file(path, format_mirror_list(*entries), 0644); !replaced) {
        return std::unexpected(util::make_error(fmt::format("Failed to write mirror list {}", path),
                                                std::move(replaced.error())));
    }
    response.total = entries->size();
    for (const auto& e : *entries) response.enabled += e.enabled ? 1 : 0;
    if (auto pruned = cleanup_old_backups(sysroot, BACKUPS_KEPT))
        response.removed_backups = pruned->removed;
    return respond(response);
}

}  // namespace tessera::handlers::mirrors
