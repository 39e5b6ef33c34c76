/*
 * Reads pacman's mirror list into entries and replaces it from JSON input, both inside the
 * sysroot. A save runs in a fixed order: decode and check the input, copy the current list to a
 * timestamped backup, replace the list, then prune old backups. Nothing is written until the input
 * has passed, and the list is not touched unless its backup succeeded or there was no list to back
 * up.
 */
#include "system/mirror_list.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "system/backups.hpp"
#include "system/entries_decode.hpp"
#include "system/mirror_list_text.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tessera::system {

namespace {

// A mirror list is a few hundred kilobytes at most (the official one of
// every mirror is about 50 KB).
constexpr size_t MIRROR_LIST_LIMIT = 4u << 20;

// Whole seconds since the epoch, the fraction dropped; nothing before it.
std::optional<int64_t> epoch_seconds(const struct timespec& t) {
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<int64_t>(t.tv_sec);
}

// The nanoseconds are padded to nine digits, so 5 becomes 000000005: backups made within one
// second get distinct names that still sort by time.
std::string backup_name(const struct timespec& now) {
    // The clock's year has four digits for some thousands of years yet.
    return fmt::format("{}{}.{:09}Z", BACKUP_PREFIX, util::basic_utc(now.tv_sec).value_or(""),
                       now.tv_nsec);
}

// Newline is left out because check_entries refuses it anywhere in a comment, not just at the
// ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// Stops at the first bad entry, and holds disabled entries to the same rules as enabled ones. An
// absent comment is fine but an empty one is refused; that test must stay first, since front() and
// back() are undefined on an empty string.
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
    // An empty array also ends here, so a save can't leave pacman without a server.
    if (!any_enabled) return util::failure("no entry is enabled");
    return {};
}

util::Result<models::MirrorListResponse> read_mirror_list(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, MIRRORLIST_PATH);
    std::string failure = fmt::format("Failed to read mirror list {}", path);
    auto fd = util::open_in_root(sysroot, MIRRORLIST_PATH, O_RDONLY);
    if (!fd) return std::unexpected(util::make_error(failure, std::move(fd.error())));
    TRY_ASSIGN(std::string text, util::read_fd(fd->get(), failure, MIRROR_LIST_LIMIT));
    struct stat st {};
    models::MirrorListResponse response;
    // Asks the descriptor that was read, not the path, so the time belongs to this text even if
    // the list is replaced meanwhile. If fstat fails, the time stays unset and the entries are
    // still returned.
    if (::fstat(fd->get(), &st) == 0) response.modified = epoch_seconds(st.st_mtim);
    response.entries = parse_mirror_list(text);
    response.total = response.entries.size();
    for (const auto& e : response.entries) response.enabled += e.enabled ? 1 : 0;
    return response;
}

util::Result<models::SaveMirrorsResponse> save_mirror_list(const util::Sysroot& sysroot,
                                                           std::string_view input) {
    auto entries = decode_mirror_entries(input);
    if (!entries)
        return std::unexpected(util::make_error("Invalid mirror list", std::move(entries.error())));
    if (auto checked = check_entries(*entries); !checked)
        return std::unexpected(util::make_error("Invalid mirror list", std::move(checked.error())));
    std::string path = util::under(sysroot, MIRRORLIST_PATH);
    std::string dir = util::under(sysroot, MIRRORLIST_DIR);
    // Both writes below go through this one descriptor, so the backup and the new list land in the
    // same directory even if its path is changed in between.
    auto dir_fd = util::open_in_root(sysroot, MIRRORLIST_DIR, O_RDONLY | O_DIRECTORY);
    if (!dir_fd) {
        return std::unexpected(util::make_error(fmt::format("Failed to write mirror list {}", path),
                                                std::move(dir_fd.error())));
    }
    models::SaveMirrorsResponse response;

    // The new list and its backup keep the old list's mode and owner: a list
    // kept private stays private.
    util::FileOptions options;
    std::string read_failure = fmt::format("Failed to read mirror list {}", path);
    auto old_fd = util::open_in_root(sysroot, MIRRORLIST_PATH, O_RDONLY);
    if (old_fd) {
        TRY_ASSIGN(std::string old, util::read_fd(old_fd->get(), read_failure, MIRROR_LIST_LIMIT));
        struct stat st {};
        if (::fstat(old_fd->get(), &st) == 0) {
            options.mode = st.st_mode & 07777;
            options.owner = st.st_uid;
            options.group = st.st_gid;
        }
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        std::string name = backup_name(now);
        // Copied only after mode and owner are filled in, so the backup is no more readable than
        // the list; the family is set on the copy alone and doesn't reach the write of the list
        // itself.
        util::FileOptions backup_options = options;
        backup_options.stale_family = BACKUP_PREFIX;
        // Must come before the list is replaced: on failure the save ends with the old list still
        // in place.
        if (auto written = util::replace_file_at(dir_fd->get(), name, old, backup_options);
            !written) {
            return std::unexpected(
                util::make_error(fmt::format("Failed to write mirror list backup {}/{}", dir, name),
                                 std::move(written.error())));
        }
        // Set only when an old list was there to copy.
        response.backup = dir + "/" + name;
    } else if (old_fd.error().code != ENOENT) {
        // No list yet is a normal first save, which goes on with default options and no backup.
        // With other errors a list may exist that couldn't be copied, so the save stops before
        // overwriting it.
        return std::unexpected(util::make_error(read_failure, std::move(old_fd.error())));
    }
    if (auto replaced = util::replace_file_at(dir_fd->get(), MIRRORLIST_NAME,
                                              format_mirror_list(*entries), options);
        !replaced) {
        return std::unexpected(util::make_error(fmt::format("Failed to write mirror list {}", path),
                                                std::move(replaced.error())));
    }
    response.total = entries->size();
    for (const auto& e : *entries) response.enabled += e.enabled ? 1 : 0;
    // The new list is already in place, so a failed cleanup doesn't turn the save into an error;
    // removed_backups just keeps its initial value.
    if (auto pruned = cleanup_old_backups(sysroot, BACKUPS_KEPT))
        response.removed_backups = pruned->removed;
    return response;
}

}  // namespace tessera::system
