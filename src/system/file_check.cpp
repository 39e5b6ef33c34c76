/*
 * Judges an installed file by an lstat of its path and gathers every fault as a finding in one
 * verdict. The shallow check compares presence and directory type; the deep one goes on to owner,
 * mode, link target, time, size and checksums, and opens the file just for the last. A missing
 * file or wrong type ends the deep check early, while later mismatches add up. Callers pass in
 * whether NoExtract covers the path, which excuses absence alone.
 */
#include "system/file_check.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "util/fd.hpp"

namespace tessera::system {

namespace {

// lstat of the path itself, a final '/' dropped so that a link to a
// directory is not followed (pacman's llstat).
int own_lstat(std::string path, struct stat& st) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return ::lstat(path.c_str(), &st);
}

// Lets checksums return from any point, such as a failed read halfway, without leaking a context.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

struct Sums {
    std::array<unsigned char, 16> md5{};
    std::array<unsigned char, 32> sha256{};
};

// MD5 and SHA-256 of the file in one reading; the errno when it cannot be read.
std::variant<Sums, int> checksums(const std::string& path) {
    // The path may have changed since the caller's lstat: O_NOFOLLOW makes the open fail on a link
    // put there, and O_NONBLOCK keeps a FIFO without a writer from hanging it.
    util::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return errno;
    Digest md5(EVP_MD_CTX_new());
    Digest sha256(EVP_MD_CTX_new());
    if (!md5 || !sha256 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1)
        return ENOMEM;
    std::vector<unsigned char> buffer(size_t{1} << 18);
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again and
            // the digests so far stay good.
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        EVP_DigestUpdate(md5.get(), buffer.data(), static_cast<size_t>(n));
        EVP_DigestUpdate(sha256.get(), buffer.data(), static_cast<size_t>(n));
    }
    Sums sums;
    EVP_DigestFinal_ex(md5.get(), sums.md5.data(), nullptr);
    EVP_DigestFinal_ex(sha256.get(), sums.sha256.data(), nullptr);
    return sums;
}

bool type_matches(FileType type, mode_t mode) {
    switch (type) {
        case FileType::File:
            return S_ISREG(mode);
        case FileType::Directory:
            return S_ISDIR(mode);
        case FileType::Link:
            return S_ISLNK(mode);
        case FileType::Other:
            return true;
    }
    return true;
}

}  // namespace

bool not_extracted(const std::vector<std::string>& patterns, const std::string& path) {
    for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern) {
        bool inverted = pattern->starts_with('!');
        const char* glob = pattern->c_str() + (inverted || pattern->starts_with('\\') ? 1 : 0);
        if (::fnmatch(glob, path.c_str(), 0) == 0) return !inverted;
    }
    return false;
}

FileVerdict check_exists(const std::string& machine_path, bool listed_as_directory,
                         bool not_extracted) {
    FileVerdict verdict;
    struct stat st {};
    if (own_lstat(machine_path, st) != 0) {
        // A link to a directory has the mode of a link here, so a listed directory that was
        // replaced by such a link is a type mismatch.
        if (!not_extracted) verdict.findings.push_back({std::strerror(errno), false});
    } else if (listed_as_directory != S_ISDIR(st.st_mode)) {
        verdict.findings.push_back({"File type mismatch", false});
    }
    verdict.counted = !verdict.findings.empty();
    return verdict;
}

FileVerdict check_against(const std::string& machine_path, const ExpectedFile& expected,
                          bool not_extracted) {
    FileVerdict verdict;
    struct stat st {};
    if (own_lstat(machine_path, st) != 0) {
        if (not_extracted) return verdict;
        verdict.findings.push_back({std::strerror(errno), false});
        verdict.counted = true;
        return verdict;
    }
    // Comes after the lstat, so a missing entry of this kind is still reported and counted.
    if (expected.type == FileType::Other) return verdict;  // pacman checks no other kind
    if (!type_matches(expected.type, st.st_mode)) {
        verdict.findings.push_back({"File type mismatch", false});
        verdict.counted = true;
        return verdict;
    }
    // For ownership, permissions, link targets and unreadable content: these count even when the
    // file is a backup file.
    auto fault = [&](const char* reason) { verdict.findings.push_back({reason, false}); };
    // What a backup file may differ in without fault.
    auto change = [&](const char* reason) {
        verdict.findings.push_back({reason, expected.backup});
    };
    if (st.st_uid != expected.uid) fault("UID mismatch");
    if (st.st_gid != expected.gid) fault("GID mismatch");
    // The mask drops the file type bits, which the mtree mode lacks: 0100644 becomes 0644.
    if ((st.st_mode & 07777) != expected.mode) fault("Permissions mismatch");
    if (expected.type == FileType::Link) {
        // The spare byte exposes a target that grew after the lstat: with st_size 7 the buffer
        // holds 8, so a longer target returns 8 and not a cut 7. A failed readlink returns -1 and
        // is caught by the same comparison.
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlink(machine_path.c_str(), target.data(), target.size());
        if (n != st.st_size)
            fault("Symlink unreadable");
        else if (target.substr(0, static_cast<size_t>(n)) != expected.link)
            fault("Symlink path mismatch");
    }
    // A directory's time moves whenever an entry in it is added or removed, so it says nothing
    // about the package.
    if (expected.type != FileType::Directory && st.st_mtim.tv_sec != expected.mtime)
        change("Modification time mismatch");
    if (expected.type == FileType::File) {
        if (expected.size && st.st_size != *expected.size) change("Size mismatch");
        if (expected.md5 || expected.sha256) {
            auto sums = checksums(machine_path);
            if (std::holds_alternative<int>(sums)) {
                // Counted whatever the file: what cannot be read is not intact.
                if (expected.md5) fault("failed to calculate MD5 checksum");
                if (expected.sha256) fault("failed to calculate SHA256 checksum");
            } else {
                const Sums& got = std::get<Sums>(sums);
                if (expected.md5 && got.md5 != *expected.md5) change("MD5 checksum mismatch");
                if (expected.sha256 && got.sha256 != *expected.sha256)
                    change("SHA256 checksum mismatch");
            }
        }
    }
    // A backup file with only a new size and checksum keeps its findings but stays uncounted; one
    // UID mismatch beside them makes it count.
    for (const auto& finding : verdict.findings) verdict.counted |= !finding.backup;
    return verdict;
}

}  // namespace tessera::system
