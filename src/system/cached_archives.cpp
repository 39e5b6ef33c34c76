#include "system/cached_archives.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <unordered_set>

#include "db/archive_versions.hpp"
#include "util/dir.hpp"
#include "util/in_root.hpp"
#include "util/package_filename.hpp"
#include "util/text.hpp"

namespace tessera::system {

std::vector<CachedArchive> find_cached_archives(const util::Sysroot& sysroot,
                                                const alpm::PacmanConf& conf,
                                                const NameSet& names) {
    std::vector<CachedArchive> archives;
    for (const auto& listed : conf.cache_dirs) {
        std::string dir = util::shown_in_root(sysroot, listed);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // The resolved directory lies inside the sysroot: pacman, which
        // enters it, sees it without the sysroot's part.
        std::string inside = dir;
        if (sysroot.dir != "/" && inside.starts_with(sysroot.dir)) {
            inside.erase(0, sysroot.dir.size());
            if (inside.empty() || inside.front() != '/') inside = util::concat({"/", inside});
        }
        auto fd = util::open_in_root(sysroot, listed, O_RDONLY | O_DIRECTORY);
        if (!fd) continue;
        util::Dir stream(::fdopendir(::dup(fd->get())));
        if (!stream) continue;
        std::vector<std::string> candidates;
        std::unordered_set<std::string> signatures;
        while (struct dirent* entry = ::readdir(stream.get())) {
            std::string_view file = entry->d_name;
            // A package's file begins with its name and a '-'.
            size_t dash = file.find('-');
            if (dash == std::string_view::npos) continue;
            bool possible = false;
            for (size_t at = dash; at != std::string_view::npos; at = file.find('-', at + 1)) {
                if (names.contains(file.substr(0, at))) {
                    possible = true;
                    break;
                }
            }
            if (!possible) continue;
            if (file.ends_with(".sig"))
                signatures.emplace(file.substr(0, file.size() - 4));
            else
                candidates.emplace_back(file);
        }
        std::ranges::sort(candidates);
        for (const auto& file : candidates) {
            auto parsed = util::parse_package_filename(file);
            if (!parsed || !names.contains(parsed->name)) continue;
            struct stat st {};
            if (::fstatat(fd->get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            auto in = [&file](const std::string& directory) {
                return util::concat({directory == "/" ? "" : directory, "/", file});
            };
            archives.push_back({std::string(parsed->name), std::string(parsed->version),
                                std::string(parsed->arch), in(dir), in(inside), st.st_size,
                                signatures.contains(file)});
        }
    }
    return archives;
}

const CachedArchive* pick_archive(const std::vector<CachedArchive>& archives,
                                  const alpm::PacmanConf& conf, const std::string& name,
                                  const std::string& version) {
    const CachedArchive* other = nullptr;
    for (const auto& archive : archives) {
        if (archive.name != name || archive.version != version) continue;
        if (archive.arch == "any" ||
            std::ranges::find(conf.architectures, archive.arch) != conf.architectures.end())
            return &archive;
        if (other == nullptr) other = &archive;
    }
    return other;
}

models::VersionsResponse package_versions(const util::Sysroot& sysroot,
                                          const alpm::PacmanConf& conf, const alpm::Handle& handle,
                                          db::SyncRepos& repos, const std::string& name) {
    auto scan = std::async(std::launch::async, [&] {
        std::vector<models::ArchiveVersion> versions;
        for (auto& archive : find_cached_archives(sysroot, conf, {name})) {
            versions.push_back({std::move(archive.version), std::move(archive.path), archive.size,
                                archive.has_signature, std::move(archive.arch), std::nullopt});
        }
        return versions;
    });
    auto response = db::installed_and_offered(handle, repos, name);
    db::add_cached_versions(response, scan.get());
    return response;
}

}  // namespace tessera::system
