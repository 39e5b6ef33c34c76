#include "db/file_owner.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "alpm/local.hpp"
#include "db/local_entries.hpp"
#include "db/local_files.hpp"
#include "util/in_root.hpp"
#include "util/parallel.hpp"

namespace tessera::db {

namespace {

// The machine's path of what `path` names under the sysroot, links in its
// directory part resolved inside the root (pacman's lrealpath).
std::string resolve_parent(const util::Sysroot& sysroot, const std::string& path) {
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    std::string last = path.substr(slash + 1);
    std::string resolved;
    if (sysroot.dir.empty() || util::lexically_clean(sysroot.dir) == "/") {
        char buffer[PATH_MAX];
        resolved =
            ::realpath(parent.c_str(), buffer) != nullptr ? buffer : util::lexically_clean(parent);
    } else {
        auto in_root = util::resolve_in_root(sysroot, parent);
        resolved = in_root ? *in_root : util::under(sysroot, util::lexically_clean(parent));
    }
    if (last.empty() || last == "." || last == "..")
        return util::lexically_clean(resolved + "/" + last);
    return resolved + (resolved.ends_with('/') ? "" : "/") + last;
}

}  // namespace

util::Result<std::vector<models::PathOwner>> find_owners(const alpm::Handle& handle,
                                                         const util::Sysroot& sysroot,
                                                         const std::vector<std::string>& paths) {
    std::string local_dir = alpm::local_db_dir(handle);
    TRY_ASSIGN(std::vector<LocalEntry> entries, read_local_entries(local_dir));
    std::string root = handle.setup().root;  // ends with '/'

    std::vector<models::PathOwner> results;
    std::vector<std::string> relatives;  // as the lists hold them; empty: not looked up
    std::vector<bool> open;              // still looking: a directory, or a file without owner
    for (const std::string& given : paths) {
        models::PathOwner& result = results.emplace_back();
        result.path = given;
        std::string path = given;
        bool wanted_dir = false;
        while (path.size() > 1 && path.ends_with('/')) {
            path.pop_back();
            wanted_dir = true;
        }
        std::string machine = resolve_parent(sysroot, path);
        struct stat st {};
        result.exists = ::lstat(machine.c_str(), &st) == 0;
        bool is_dir = result.exists ? S_ISDIR(st.st_mode) : wanted_dir;
        std::string root_dir = root.size() > 1 ? root.substr(0, root.size() - 1) : "";
        std::string relative;
        if (machine == root_dir || machine.starts_with(root)) {
            relative = machine.size() > root.size() ? machine.substr(root.size()) : "";
            if (is_dir && !relative.empty()) relative += '/';
            result.resolved = util::seen_inside(sysroot, root + relative);
        } else {
            result.reason = "it lies outside the root";
        }
        open.push_back(!relative.empty());
        relatives.push_back(std::move(relative));
    }

    // The lists in name order until every file has its first owner (pacman
    // stops there); a directory's owners are all of them.
    size_t still_open = static_cast<size_t>(std::count(open.begin(), open.end(), true));
    auto take = [&](size_t index, const LocalFiles& list) {
        const auto& files = list.files;
        for (size_t p = 0; p < paths.size(); ++p) {
            if (!open[p] || !std::binary_search(files.begin(), files.end(), relatives[p])) continue;
            results[p].owners.push_back(
                models::PackageRef{entries[index].name, entries[index].version});
            if (!relatives[p].ends_with('/')) {
                open[p] = false;
                --still_open;
            }
        }
    };
    // The first lists one by one in this thread, each looked at as soon as
    // it is read: a file's owner is often among them, and threads cost more
    // than a few small reads. Then a batch at a time, read in parallel.
    constexpr size_t FIRST = 128;
    size_t start = 0;
    // Each list looked at before it is read, as libalpm's would be, on this
    // thread (the handle is not shared between threads).
    auto check = [&](size_t index) {
        return handle.check_local_entry(entries[index].directory, "files");
    };
    for (; start < std::min(FIRST, entries.size()) && still_open > 0; ++start) {
        TRY(check(start));
        if (auto list = read_local_files(local_dir, entries[start])) take(start, *list);
    }
    std::vector<util::Status> checked;
    std::vector<std::optional<LocalFiles>> lists;
    for (size_t batch = 512; start < entries.size() && still_open > 0; start += batch) {
        size_t count = std::min(batch, entries.size() - start);
        checked.clear();
        for (size_t i = 0; i < count; ++i) checked.push_back(check(start + i));
        lists.assign(count, std::nullopt);
        util::for_each_parallel(count, 8, [&](size_t i) {
            if (!checked[i]) return;
            if (auto list = read_local_files(local_dir, entries[start + i]))
                lists[i] = std::move(*list);
        });
        for (size_t i = 0; i < count && still_open > 0; ++i) {
            if (!checked[i]) return std::unexpected(std::move(checked[i].error()));
            if (lists[i]) take(start + i, *lists[i]);
        }
    }
    for (auto& result : results) {
        if (result.owners.empty() && !result.reason)
            result.reason =
                result.exists ? "no package owns it" : "it does not exist and no package owns it";
    }
    return results;
}

util::Result<models::PackageFilesResponse> package_files(const alpm::Handle& handle,
                                                         const std::string& name) {
    std::string local_dir = alpm::local_db_dir(handle);
    TRY_ASSIGN(std::vector<LocalEntry> entries, read_local_entries(local_dir));
    auto entry =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const LocalEntry& e, const std::string& n) { return e.name < n; });
    if (entry == entries.end() || entry->name != name)
        return util::failure(fmt::format("Package '{}' is not installed", name));
    TRY(handle.check_local_entry(entry->directory, "files"));
    TRY_ASSIGN(LocalFiles list, read_local_files(local_dir, *entry));
    std::string root = handle.setup().root;
    models::PackageFilesResponse response;
    response.name = entry->name;
    response.version = entry->version;
    for (const std::string& file : list.files) {
        models::PackageFile out;
        out.path = "/" + file;
        std::string path = root + file;
        while (path.size() > 1 && path.ends_with('/')) path.pop_back();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            out.kind = S_ISREG(st.st_mode)   ? "file"
                       : S_ISDIR(st.st_mode) ? "directory"
                       : S_ISLNK(st.st_mode) ? "link"
                                             : "other";
        }
        out.backup = std::find(list.backup.begin(), list.backup.end(), file) != list.backup.end();
        response.files.push_back(std::move(out));
    }
    response.total = response.files.size();
    return response;
}

}  // namespace tessera::db
