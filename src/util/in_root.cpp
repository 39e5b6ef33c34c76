/*
 * Resolves and opens paths as a program that has the sysroot for its "/" would. A path is first
 * split into components, which settles "." and ".." in the text alone, and the kernel's openat2
 * then follows links inside the root. When the sysroot is the machine's own root, plain paths and
 * open serve instead. For paths that partly exist, existing_prefix finds the deepest part that
 * does; resolve_in_root appends the rest as text, while open_own_dir creates it through
 * make_below.
 */
#include "util/in_root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/text.hpp"

namespace tessera::util {

namespace {

using Parts = std::vector<std::string_view>;

// Splits at '/' and settles dots lexically: "/a/./b/../c/" gives a and c. The parts are views into
// the caller's text and must not outlive it. A final '/' leaves no trace, so callers that keep it
// look at `path` again.
Parts components(std::string_view path) {
    Parts parts;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // Without a further slash the part was the whole rest, so everything is removed and the
        // loop ends.
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// Joins parts `from` up to but not including `to`, with no leading '/'. An empty range gives "",
// which openat2_in takes as the root itself.
std::string join(const Parts& parts, size_t from, size_t to) {
    std::string path;
    for (size_t i = from; i < to; ++i) {
        if (!path.empty()) path += '/';
        path += parts[i];
    }
    return path;
}

// An empty dir counts as "/", and so do spellings such as "//" or "/./".
bool is_plain_root(const Sysroot& sysroot) {
    return sysroot.dir.empty() || lexically_clean(sysroot.dir) == "/";
}

Result<Fd> openat2_in(int root, const std::string& relative, int flags) {
    open_how how{};
    // The cast through unsigned keeps a set top bit from spreading into the upper half of the
    // 64-bit field, where openat2 refuses unknown flags.
    how.flags = static_cast<__u64>(static_cast<unsigned>(flags | O_CLOEXEC));
    // Magic links, such as those in /proc/self/fd, jump to their target without a path walk, so
    // they are refused besides confining the rest to the root.
    how.resolve = static_cast<__u64>(RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
    for (;;) {
        long fd = ::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how,
                            sizeof how);
        if (fd >= 0) return Fd(static_cast<int>(fd));
        // EAGAIN means the kernel could not be sure that a ".." stayed inside the root while
        // something was being renamed or mounted, so the call is repeated.
        if (errno != EINTR && errno != EAGAIN) return std::unexpected(errno_error(errno));
    }
}

// Asks the kernel for the path of an open descriptor, links already resolved; this needs /proc
// mounted.
Result<std::string> path_of(const Fd& fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    std::string target(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno_error(errno));
    // readlink cuts a long target without an error, so a completely filled buffer is taken as too
    // long: 4095 bytes pass, 4096 do not.
    if (static_cast<size_t>(n) >= target.size()) return std::unexpected(errno_error(ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    return target;
}

// The deepest of `parts` that exists, resolved in the root (an O_PATH
// descriptor), and how many parts it covers. The part after it exists in no
// form: a link there would point to what is missing inside the root, but a
// program outside it would follow it elsewhere, so it is refused.
struct Prefix {
    Fd fd;
    size_t count;
};

// Tries the whole path and drops one part from the end at each ENOENT. With only usr there,
// "usr/lib/x" and "usr/lib" fail, "usr" opens and the count is 1. Count 0 is the root itself; any
// other error ends the search.
Result<Prefix> existing_prefix(const Sysroot& sysroot, const Parts& parts) {
    Fd root(::open(sysroot.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(errno_error(errno));
    size_t count = parts.size();
    for (int restarts = 0;;) {
        auto fd = openat2_in(root.get(), join(parts, 0, count), O_PATH);
        if (!fd) {
            if (fd.error().code != ENOENT || count == 0) return std::unexpected(fd.error());
            --count;
            continue;
        }
        struct stat st {};
        // The count is compared first because parts[count] does not exist when everything was
        // found. The stat does not follow links, so it sees a dangling link that openat2 reported
        // as ENOENT.
        if (count == parts.size() ||
            ::fstatat(fd->get(), std::string(parts[count]).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Prefix{std::move(*fd), count};
        // The next part is there after all: a link to what is missing inside
        // the root (refused), or made meanwhile by another writer making the
        // same directories, so looked for again.
        if (S_ISLNK(st.st_mode) || ++restarts == 100) return std::unexpected(errno_error(ELOOP));
        count = parts.size();
    }
}

// Makes each of `parts` from `count` on below `dir` (mode 0755) and opens
// them in turn, never through a link; returns the last, open for reading.
Result<Fd> make_below(Fd dir, const Parts& parts, size_t count) {
    // Each step starts from the descriptor of the one before, so renaming a parent meanwhile
    // cannot lead it elsewhere. EEXIST is accepted because the open below checks what stands
    // there.
    for (; count < parts.size(); ++count) {
        std::string name(parts[count]);
        if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(errno_error(errno));
        Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // With O_DIRECTORY and O_NOFOLLOW a link fails with ENOTDIR, as any other non-directory
        // does; both become ELOOP, the code open_own_dir looks for.
        if (!next) return std::unexpected(errno_error(errno == ENOTDIR ? ELOOP : errno));
        dir = std::move(next);
    }
    // An O_PATH descriptor cannot be read or synced, so the directory is opened once more through
    // ".".
    Fd readable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return std::unexpected(errno_error(errno));
    return readable;
}

}  // namespace

std::string lexically_clean(std::string_view path) {
    auto parts = components(path);
    std::string clean = concat({"/", join(parts, 0, parts.size())});
    // Without parts the text is already "/", and a second slash would be wrong: "a/../" gives "/".
    if (!parts.empty() && path.ends_with('/')) clean += '/';
    return clean;
}

Result<std::string> resolve_in_root(const Sysroot& sysroot, std::string_view path) {
    if (is_plain_root(sysroot)) return lexically_clean(path);
    auto parts = components(path);
    TRY_ASSIGN(Prefix prefix, existing_prefix(sysroot, parts));
    TRY_ASSIGN(std::string resolved, path_of(prefix.fd));
    // If /etc in the sysroot /mnt links to /conf and new/x is missing below it, "/etc/new/x"
    // resolves to "/mnt/conf" and this rest makes it "/mnt/conf/new/x".
    std::string rest = join(parts, prefix.count, parts.size());
    if (!rest.empty()) resolved += (resolved.ends_with('/') ? "" : "/") + rest;
    if (!parts.empty() && path.ends_with('/')) resolved += '/';
    return resolved;
}

// Opens the path once inside the root and once as the machine sees it, then compares the two
// files. O_PATH suffices, so the file itself need not be readable. A failure to look counts as not
// alike.
bool resolves_alike(const Sysroot& sysroot, const std::string& path) {
    if (is_plain_root(sysroot)) return true;
    Fd root(::open(sysroot.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return false;
    auto root_path = path_of(root);
    if (!root_path) return false;
    // The final slash keeps "/mnt2/x" from passing as below "/mnt". `path` must begin with the
    // sysroot's resolved path, since that is what path_of returns.
    std::string prefix = root_path->ends_with('/') ? *root_path : *root_path + "/";
    if (!path.starts_with(prefix)) return false;
    auto inside = openat2_in(root.get(), path.substr(prefix.size()), O_PATH);
    Fd outside(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!inside || !outside) {
        int outside_errno = outside ? 0 : errno;
        // Only ENOENT both ways is agreement; two refusals for lack of permission, say, prove
        // nothing about where the links lead.
        return !inside && !outside && inside.error().code == ENOENT && outside_errno == ENOENT;
    }
    struct stat a {};
    struct stat b {};
    // Inode numbers repeat between file systems, so the device must match too.
    return ::fstat(inside->get(), &a) == 0 && ::fstat(outside.get(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string shown_in_root(const Sysroot& sysroot, std::string_view path) {
    return resolve_in_root(sysroot, path).value_or(under(sysroot, path));
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// ".." is taken away before links are followed: "/a/link/../b" opens "/a/b" wherever the link
// leads. No mode is passed on, so `flags` must not ask for a file to be created.
Result<Fd> open_in_root(const Sysroot& sysroot, std::string_view path, int flags) {
    if (is_plain_root(sysroot)) {
        Fd fd(::open(lexically_clean(path).c_str(), flags | O_CLOEXEC));
        if (!fd) return std::unexpected(errno_error(errno));
        return fd;
    }
    Fd root(::open(sysroot.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(errno_error(errno));
    auto parts = components(path);
    return openat2_in(root.get(), join(parts, 0, parts.size()), flags);
}

// Works in two stages: `base` may lead through links, confined to the sysroot if there is one,
// while make_below refuses them in each component of `own`.
Result<Fd> open_own_dir(const Sysroot& sysroot, std::string_view base, std::string_view own,
                        const std::string& failure_message) {
    auto fail = [&](Error cause) {
        if (cause.code == ELOOP) {
            return std::unexpected(
                make_error(failure_message, "a symbolic link stands in the way, which is refused"));
        }
        return std::unexpected(make_error(failure_message, std::move(cause)));
    };
    auto base_parts = components(base);
    Fd dir;
    if (is_plain_root(sysroot)) {
        // On the machine's own root the system's directories may be links.
        std::string made;
        // Makes "/var", then "/var/lib". EEXIST also covers a link or a file; O_DIRECTORY in the
        // open below rejects what does not lead to a directory.
        for (auto part : base_parts) {
            made += "/";
            made += part;
            if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST)
                return fail(errno_error(errno));
        }
        dir = Fd(::open(made.empty() ? "/" : made.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return fail(errno_error(errno));
    } else {
        // The sysroot itself is the caller's choice; it is made like the rest.
        std::error_code ec;
        // `ec` is not looked at: if the sysroot could not be made, existing_prefix fails to open
        // it and reports that.
        std::filesystem::create_directories(sysroot.dir, ec);
        auto prefix = existing_prefix(sysroot, base_parts);
        if (!prefix) return fail(prefix.error());
        auto made = make_below(std::move(prefix->fd), base_parts, prefix->count);
        if (!made) return fail(made.error());
        dir = std::move(*made);
    }
    // Starts at count 0, so even components that already exist are opened one by one without
    // following links.
    auto own_dir = make_below(std::move(dir), components(own), 0);
    if (!own_dir) return fail(own_dir.error());
    return own_dir;
}

}  // namespace tessera::util
