/*
 * Checks the files of installed packages, either for presence alone or against the attributes and
 * digests recorded in each package's mtree. The work runs in passes over one vector of
 * PackageWork: a parallel pass reads each package's lists and settles its paths, a second parallel
 * pass checks single files, and a serial pass adds the verdicts up in package order. That vector
 * is complete before the first thread starts, and each task writes only to its own package or
 * verdict slot, so there is no locking. read_mtree supplies the expected files for the full check.
 */
#include "system/package_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "alpm/local.hpp"
#include "db/local_entries.hpp"
#include "db/local_files.hpp"
#include "util/file.hpp"
#include "util/parallel.hpp"

namespace tessera::system {

namespace {

// Lets the unique_ptr in read_mtree release the reader on every return, the failing ones included;
// archive_read_free closes it too.
struct ArchiveFree {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};

// N must be the byte length of the digest that `type` names, 16 for MD5 and 32 for SHA-256,
// because exactly N bytes are copied from libarchive's buffer.
template <size_t N>
std::optional<std::array<unsigned char, N>> digest(struct archive_entry* entry, int type) {
    const unsigned char* raw = archive_entry_digest(entry, type);
    std::array<unsigned char, N> sum{};
    if (raw == nullptr) return std::nullopt;
    std::memcpy(sum.data(), raw, N);
    if (std::all_of(sum.begin(), sum.end(), [](unsigned char c) { return c == 0; }))
        return std::nullopt;  // not in the mtree
    return sum;
}

// Devices, FIFOs and sockets all become Other.
FileType type_of(mode_t type) {
    switch (type) {
        case AE_IFREG:
            return FileType::File;
        case AE_IFDIR:
            return FileType::Directory;
        case AE_IFLNK:
            return FileType::Link;
        default:
            return FileType::Other;
    }
}

// One package's part of the work: its lists read, then each file checked
// into its own slot.
struct PackageWork {
    db::LocalEntry entry;
    db::LocalFiles lists;
    std::vector<ExpectedFile> mtree;
    // Slot f here belongs with verdicts[f], and with mtree[f] in a full check or lists.files[f]
    // otherwise, so these must grow in step.
    std::vector<std::string> machine_paths;
    std::vector<FileVerdict> verdicts;
    std::optional<std::string> warning;
};

}  // namespace

util::Result<std::vector<ExpectedFile>> read_mtree(std::string_view text) {
    std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return util::failure("out of memory");
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_mtree(reader.get());
    // The entries as the file records them: nothing looked up on disk.
    if (archive_read_open_memory(reader.get(), text.data(), text.size()) != ARCHIVE_OK)
        return util::failure(archive_error_string(reader.get()) != nullptr
                                 ? archive_error_string(reader.get())
                                 : "unreadable mtree");
    std::vector<ExpectedFile> files;
    // The entry belongs to the reader and is reused by the next header call, so whatever is kept
    // from it has to be copied.
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        std::string_view path = name != nullptr ? name : "";
        // Stripped before the dot test below, which would otherwise drop "./usr/bin/ls" as a dot
        // file. "./.PKGINFO" becomes ".PKGINFO" and is skipped.
        if (path.starts_with("./")) path.remove_prefix(2);
        if (path.starts_with('.') && path != ".INSTALL" && path != ".CHANGELOG") continue;
        ExpectedFile file;
        file.path = path;
        file.type = type_of(archive_entry_filetype(entry));
        // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits: a
        // mode of 04755 stays 04755.
        file.mode = static_cast<uint32_t>(archive_entry_perm(entry)) & 07777;
        file.uid = static_cast<uint32_t>(archive_entry_uid(entry));
        file.gid = static_cast<uint32_t>(archive_entry_gid(entry));
        // An unset size would read as 0, so it is copied only when the mtree records one.
        if (archive_entry_size_is_set(entry)) file.size = archive_entry_size(entry);
        file.mtime = archive_entry_mtime(entry);
        if (const char* link = archive_entry_symlink(entry)) file.link = link;
        file.md5 = digest<16>(entry, ARCHIVE_ENTRY_DIGEST_MD5);
        file.sha256 = digest<32>(entry, ARCHIVE_ENTRY_DIGEST_SHA256);
        files.push_back(std::move(file));
    }
    // The loop ends on anything but ARCHIVE_OK, a warning included. Only a clean end of file
    // counts as success, so a partial list is never returned.
    if (status != ARCHIVE_EOF)
        return util::failure(archive_error_string(reader.get()) != nullptr
                                 ? archive_error_string(reader.get())
                                 : "unreadable mtree");
    return files;
}

util::Result<models::VerifyResponse> verify_packages(const alpm::Handle& handle,
                                                     const util::Sysroot& sysroot,
                                                     const VerifyOptions& options) {
    std::string local_dir = alpm::local_db_dir(handle);
    // Relative paths are appended to this as they are, so it has to end with a slash: "/" and
    // "usr/bin/ls" give "/usr/bin/ls".
    std::string root = alpm::root_dir(handle);
    TRY_ASSIGN(std::vector<db::LocalEntry> entries, db::read_local_entries(local_dir));

    std::vector<PackageWork> work;
    if (options.names.empty()) {
        for (auto& entry : entries) work.emplace_back().entry = std::move(entry);
    } else {
        for (const auto& name : options.names) {
            // The binary search relies on the entries being sorted by name in std::string's order.
            auto found = std::lower_bound(
                entries.begin(), entries.end(), name,
                [](const db::LocalEntry& e, const std::string& n) { return e.name < n; });
            if (found == entries.end() || found->name != name)
                return util::failure(fmt::format("Package '{}' is not installed", name));
            // Copied rather than moved, since a name given twice is searched for again; it then
            // gets a second PackageWork and counts twice in the totals.
            work.emplace_back().entry = *found;
        }
    }

    // The mtree files are read here, not by libalpm, which looks at none of
    // them: each looked at first, on this thread, so that one that is a FIFO
    // or a link out of the sysroot fails the command rather than hang it.
    if (options.full) {
        for (const PackageWork& package : work)
            TRY(handle.check_local_entry(package.entry.directory, "mtree"));
    }

    // The lists first, a package at a time; then every file, one at a time,
    // so that one large package does not hold the rest up.
    util::for_each_parallel(work.size(), options.threads, [&](size_t i) {
        PackageWork& package = work[i];
        auto lists = db::read_local_files(local_dir, package.entry);
        if (lists) package.lists = std::move(*lists);
        // The quick check takes its paths from the file list alone. If that could not be read the
        // list is empty, and the package reports a warning with zero files.
        if (!options.full) {
            if (!lists) package.warning = package.entry.name + ": could not read its file list";
            for (const auto& file : package.lists.files)
                package.machine_paths.push_back(root + file);
            package.verdicts.resize(package.machine_paths.size());
            return;
        }
        std::string entry_dir = local_dir + "/" + package.entry.directory + "/";
        auto text = util::read_file(entry_dir + "mtree", "mtree", size_t{256} << 20);
        auto mtree = text ? read_mtree(*text) : std::unexpected(text.error());
        // A failed read and a failed parse both end here. The package keeps no paths, so it adds a
        // warning but no files or problems, and the others carry on.
        if (!mtree) {
            package.warning = package.entry.name + ": no mtree file";
            return;
        }
        package.mtree = std::move(*mtree);
        for (auto& file : package.mtree) {
            // The backup list is compared with the path as read_mtree left it, without "./".
            file.backup = std::find(package.lists.backup.begin(), package.lists.backup.end(),
                                    file.path) != package.lists.backup.end();
            // The install script and changelog are kept in the database.
            if (file.path == ".INSTALL")
                package.machine_paths.push_back(entry_dir + "install");
            else if (file.path == ".CHANGELOG")
                package.machine_paths.push_back(entry_dir + "changelog");
            else
                package.machine_paths.push_back(root + file.path);
        }
        package.verdicts.resize(package.machine_paths.size());
    });

    // Flattened to (package, file) pairs once the first pass has settled every path count:
    // packages with 2 and 1 files give (0,0), (0,1), (1,0).
    std::vector<std::pair<size_t, size_t>> files;
    for (size_t p = 0; p < work.size(); ++p)
        for (size_t f = 0; f < work[p].machine_paths.size(); ++f) files.emplace_back(p, f);
    util::for_each_parallel(files.size(), options.threads, [&](size_t i) {
        auto [p, f] = files[i];
        PackageWork& package = work[p];
        // The length test below guards substr, which throws when the start lies past the end; a
        // database path outside the root can be shorter than the root.
        const std::string& machine = package.machine_paths[f];
        // Matched as pacman matches it: the path past the root's length,
        // which for the install script is inside the database.
        bool kept_out = !options.no_extract.empty() && machine.size() >= root.size() &&
                        not_extracted(options.no_extract, machine.substr(root.size()));
        package.verdicts[f] =
            options.full ? check_against(machine, package.mtree[f], kept_out)
                         : check_exists(machine, package.lists.files[f].ends_with('/'), kept_out);
    });

    models::VerifyResponse response;
    response.full = options.full;
    for (PackageWork& package : work) {
        models::PackageCheck check;
        check.name = package.entry.name;
        check.version = package.entry.version;
        check.files = package.machine_paths.size();
        for (size_t f = 0; f < package.verdicts.size(); ++f) {
            const auto& verdict = package.verdicts[f];
            // Problems count files, not findings: a counted file with three findings adds 1 here
            // and three entries below. Findings of an uncounted verdict are still listed.
            check.problems += verdict.counted ? 1 : 0;
            for (const auto& finding : verdict.findings) {
                check.findings.push_back(
                    models::FileFinding{util::seen_inside(sysroot, package.machine_paths[f]),
                                        finding.reason, finding.backup});
            }
        }
        if (package.warning) response.warnings.push_back(*package.warning);
        response.total_files += check.files;
        response.total_problems += check.problems;
        response.packages.push_back(std::move(check));
    }
    return response;
}

}  // namespace tessera::system
