#include "system/restart_needed.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>

#include "db/package_files.hpp"
#include "models/restart_needed.hpp"
#include "util/dir.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"
#include "util/number.hpp"
#include "util/proc.hpp"

namespace tessera::system {

namespace {

constexpr std::string_view MODULES = "usr/lib/modules";
constexpr std::string_view VMLINUZ = "/vmlinuz";  // after the release
constexpr size_t COMM_LIMIT = 4096;
constexpr size_t CGROUP_LIMIT = 65536;
constexpr size_t MAPS_BLOCK = 65536;
// A real process's maps stays far below this (the kernel's default map
// count limit of 65530 lines); more is no process's and is not read on.
constexpr size_t MAPS_LIMIT = 16u << 20;

// The names in the directory, sorted.
util::Result<std::vector<std::string>> names_in(int dir_fd) {
    TRY_ASSIGN(auto entries, util::list_dir(dir_fd));
    std::vector<std::string> names;
    for (auto& entry : entries) names.push_back(std::move(entry.name));
    return names;
}

struct Kernels {
    bool running_present = false;
    bool any_release = false;  // a directory of some release is there
    std::vector<models::KernelPackage> packages;
};

// The releases under the modules directory that hold a vmlinuz, each with
// the installed package that owns it. Arch's kernel packages (linux,
// linux-lts, linux-zen, ...) own /usr/lib/modules/RELEASE/vmlinuz; their
// names start with "linux" in practice, so those packages' file lists are
// asked first.
Kernels find_kernels(const util::Sysroot& sysroot, const alpm::Handle& handle,
                     const std::string& root_dir, const std::string& running) {
    Kernels kernels;
    auto modules =
        util::open_in_root(sysroot, root_dir + std::string(MODULES), O_RDONLY | O_DIRECTORY);
    if (!modules) return kernels;
    std::vector<std::string> unowned;  // relative paths of vmlinuz files, in release order
    // A modules directory that cannot be listed holds no release.
    for (const auto& release : names_in(modules->get()).value_or(std::vector<std::string>{})) {
        struct stat st {};
        if (::fstatat(modules->get(), release.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        kernels.any_release = true;
        if (release == running) kernels.running_present = true;
        std::string vmlinuz = release + std::string(VMLINUZ);
        if (::fstatat(modules->get(), vmlinuz.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unowned.push_back(std::string(MODULES) + "/" + vmlinuz);
    }
    auto found = db::file_owners(handle, unowned, "linux");
    std::map<std::string, models::KernelPackage> owners;
    for (size_t i = 0; i < unowned.size(); ++i) {
        if (!found[i]) continue;
        auto& package = owners[found[i]->name];
        package.name = found[i]->name;
        package.version = found[i]->version;
        // usr/lib/modules/RELEASE/vmlinuz
        const std::string& path = unowned[i];
        size_t start = MODULES.size() + 1;
        package.releases.push_back(path.substr(start, path.size() - start - VMLINUZ.size()));
    }
    for (auto& [name, package] : owners) kernels.packages.push_back(std::move(package));
    return kernels;
}

enum class Inspection { Done, Gone, Refused };

// The deleted files under /usr that the process maps, read a block at a
// time (a large program's maps run to megabytes), up to MAPS_LIMIT.
Inspection read_deleted_files(int maps_fd, std::set<std::string>& files) {
    std::string buffer(MAPS_BLOCK, '\0');
    size_t held = 0;
    size_t total = 0;
    for (;;) {
        ssize_t n = ::read(maps_fd, buffer.data() + held, buffer.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return errno == ESRCH || errno == ENOENT ? Inspection::Gone : Inspection::Refused;
        total += static_cast<size_t>(n);
        if (total > MAPS_LIMIT) return Inspection::Refused;
        held += static_cast<size_t>(n);
        std::string_view text(buffer.data(), held);
        size_t start = 0;
        for (size_t newline; (newline = text.find('\n', start)) != std::string_view::npos;
             start = newline + 1) {
            if (auto file = util::deleted_usr_file(text.substr(start, newline - start)))
                files.emplace(*file);
        }
        if (n == 0) {
            if (start < held) {
                if (auto file = util::deleted_usr_file(text.substr(start))) files.emplace(*file);
            }
            return Inspection::Done;
        }
        // A line longer than the buffer holds no path worth having.
        if (start == 0 && held == buffer.size()) start = held;
        buffer.erase(0, start);
        held -= start;
        buffer.resize(MAPS_BLOCK);
    }
}

// What the regular file `name` holds, or "" (a link, a FIFO, a device or
// more than `limit` bytes is nothing a process tells of itself).
std::string read_small(int dir_fd, const char* name, size_t limit) {
    auto fd = util::open_regular_at(dir_fd, name);
    if (!fd) return "";
    return util::read_fd(fd->get(), name, limit).value_or("");
}

struct Processes {
    std::map<std::optional<std::string>, std::vector<models::StaleProcess>> by_unit;
    uint64_t inspected = 0;
    std::vector<int64_t> refused;
};

util::Result<Processes> find_processes(const std::string& proc_dir) {
    util::Fd proc(::open(proc_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc)
        return std::unexpected(
            util::system_error(fmt::format("Failed to read the processes in {}", proc_dir), errno));
    auto names = names_in(proc.get());
    if (!names) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to read the processes in {}", proc_dir), std::move(names.error())));
    }
    std::vector<std::pair<uint64_t, std::string>> pids;
    for (auto& name : *names) {
        // A pid is positive and fits pid_t, written as the kernel writes it
        // ("01" is no pid); any other name is not a process.
        auto pid = util::parse_unsigned_decimal(name);
        if (pid && *pid > 0 && *pid <= static_cast<uint64_t>(std::numeric_limits<pid_t>::max()) &&
            std::to_string(*pid) == name)
            pids.emplace_back(*pid, std::move(name));
    }
    std::sort(pids.begin(), pids.end());
    Processes processes;
    for (const auto& [pid, name] : pids) {
        // Links in the tree are not followed: the kernel's process
        // directories and their files are none.
        util::Fd dir(
            ::openat(proc.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) continue;  // it ended meanwhile
        auto maps = util::open_regular_at(dir.get(), "maps");
        Inspection inspection = Inspection::Refused;
        std::set<std::string> files;
        if (maps)
            inspection = read_deleted_files(maps->get(), files);
        else if (maps.error().code == ENOENT || maps.error().code == ESRCH)
            inspection = Inspection::Gone;
        if (inspection == Inspection::Gone) continue;
        if (inspection == Inspection::Refused) {
            processes.refused.push_back(static_cast<int64_t>(pid));
            continue;
        }
        ++processes.inspected;
        if (files.empty()) continue;
        std::string command = read_small(dir.get(), "comm", COMM_LIMIT);
        if (command.ends_with('\n')) command.pop_back();
        auto unit = util::systemd_unit(read_small(dir.get(), "cgroup", CGROUP_LIMIT));
        processes.by_unit[unit].push_back(models::StaleProcess{
            static_cast<int64_t>(pid), std::move(command), {files.begin(), files.end()}});
    }
    return processes;
}

}  // namespace

util::Result<models::RestartNeededResponse> find_restart_needed(const util::Sysroot& sysroot,
                                                                const alpm::PacmanConf& conf,
                                                                const alpm::Handle& handle,
                                                                const std::string& release,
                                                                const std::string& proc_dir) {
    std::string root_dir = *conf.root_dir;
    if (!root_dir.ends_with('/')) root_dir += '/';
    std::string shown_root = util::shown_in_root(sysroot, root_dir);
    if (!shown_root.ends_with('/')) shown_root += '/';

    models::RestartNeededResponse response;
    Kernels kernels = find_kernels(sysroot, handle, root_dir,
                                   util::is_plain_name(release) ? release : std::string());
    response.kernel.running_release = release;
    // Named as looked for: a release is one directory name, never resolved.
    response.kernel.modules_dir = shown_root + std::string(MODULES) + "/" + release;
    response.kernel.modules_present = kernels.running_present;
    response.kernel.packages = std::move(kernels.packages);
    // Without any kernel installed (a container, a chroot) the running kernel
    // is not this system's, and restarting would change nothing.
    if (!kernels.running_present && (kernels.any_release || !response.kernel.packages.empty())) {
        response.reboot_recommended = true;
        std::string installed;
        for (const auto& package : response.kernel.packages)
            installed += fmt::format("{}{} {}", installed.empty() ? "" : ", ", package.name,
                                     package.version);
        response.reboot_reason = fmt::format(
            "The running kernel {} has no modules directory {} any more: an upgrade replaced it"
            "{}",
            release, response.kernel.modules_dir,
            installed.empty() ? "" : fmt::format(" (installed: {})", installed));
    }

    TRY_ASSIGN(Processes processes, find_processes(proc_dir));
    for (auto& [unit, stale] : processes.by_unit) {
        if (unit) response.units.push_back({unit, std::move(stale)});
    }
    if (auto bare = processes.by_unit.find(std::nullopt); bare != processes.by_unit.end())
        response.units.push_back({std::nullopt, std::move(bare->second)});
    response.inspected_processes = processes.inspected;
    response.uninspectable_processes = processes.refused.size();
    response.uninspectable_pids = std::move(processes.refused);
    return response;
}

}  // namespace tessera::system
