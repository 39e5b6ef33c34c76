/*
 * Walks a package database archive and hands the name and version of each entry that is not a
 * directory to a callback, both cut out of the entry's path. The contents of the entries are not
 * looked at. The walk stops with an error at the first path that does not split into a name and a
 * version.
 */
#include "db/sync_names.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "util/fd.hpp"

namespace tessera::db {

namespace {

struct ArchiveFree {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveFree>;

// Large reads: the files are read start to end once.
constexpr size_t BLOCK_SIZE = size_t{128} * 1024;

}  // namespace

// Cuts at the second hyphen from the right, because a name may hold hyphens itself:
// "gcc-libs-14.1.1-1/desc" gives "gcc-libs". An empty view means that the path has no such form.
std::string_view entry_package_name(std::string_view entry_path) {
    std::string_view stem = entry_path.substr(0, entry_path.find('/'));
    size_t release = stem.rfind('-');
    if (release == std::string_view::npos || release == 0) return {};
    size_t version = stem.rfind('-', release - 1);
    if (version == std::string_view::npos || version == 0) return {};
    return stem.substr(0, version);
}

util::Status for_each_sync_name(const std::string& path,
                                const std::function<void(std::string_view)>& on_name) {
    return for_each_sync_entry(
        path, [&on_name](std::string_view name, std::string_view) { on_name(name); });
}

util::Status for_each_sync_entry(
    const std::string& path,
    const std::function<void(std::string_view name, std::string_view version)>& on_entry) {
    util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(util::errno_error(errno));
    // Declared after `fd`, so the reader is freed while the descriptor is still open.
    ArchiveReader reader(archive_read_new());
    if (!reader) return std::unexpected(util::errno_error(ENOMEM));
    auto archive_failure = [&reader] {
        const char* text = archive_error_string(reader.get());
        return std::unexpected(util::make_error(text != nullptr ? text : "unreadable archive"));
    };
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_fd(reader.get(), fd.get(), BLOCK_SIZE) != ARCHIVE_OK)
        return archive_failure();

    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (S_ISDIR(archive_entry_mode(entry))) continue;
        const char* entry_path = archive_entry_pathname(entry);
        std::string_view name = entry_path != nullptr ? entry_package_name(entry_path) : "";
        if (name.empty()) {
            return std::unexpected(
                util::make_error(std::string("invalid name for database entry '") +
                                 (entry_path ? entry_path : "") + "'"));
        }
        std::string_view stem(entry_path);
        // Called once per file, so a package with two files is reported twice. In
        // "gcc-libs-14.1.1-1/desc" the slash is at 17 and the name has 8 characters, so the
        // version is the next 17 - 8 - 1 = 8 after the hyphen, "14.1.1-1".
        on_entry(name, stem.substr(name.size() + 1, stem.find('/') - name.size() - 1));
    }
    // Only the end of the archive counts as success; the callback may already have seen entries
    // when an error is returned.
    if (status != ARCHIVE_EOF) return archive_failure();
    return {};
}

}  // namespace tessera::db
