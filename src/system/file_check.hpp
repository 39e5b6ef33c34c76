#pragma once

// How an installed file is judged against what its package recorded, as
// pacman -Qk and -Qkk judge it: the same checks, in the same order, with
// pacman's reasons.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessera::system {

enum class FileType { File, Directory, Link, Other };

// One entry of a package's mtree, its path relative to the root.
struct ExpectedFile {
    std::string path;
    FileType type = FileType::File;
    uint32_t mode = 0;  // permission bits, setuid, setgid and sticky
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::optional<int64_t> size;
    int64_t mtime = 0;
    std::string link;  // a link's target
    std::optional<std::array<unsigned char, 16>> md5;
    std::optional<std::array<unsigned char, 32>> sha256;
    bool backup = false;  // a backup file: its changes are reported, not counted
};

struct Finding {
    std::string reason;
    bool backup = false;
};

// What was found about one file, and whether pacman counts the file as
// missing (-Qk) or altered (-Qkk).
struct FileVerdict {
    std::vector<Finding> findings;
    bool counted = false;
};

// Whether pacman.conf's NoExtract globs `patterns` keep `path` (relative to
// the root) from being extracted, as libalpm matches them: the last pattern
// that matches decides, and one that starts with '!' lets the path be.
bool not_extracted(const std::vector<std::string>& patterns, const std::string& path);

// -Qk: the file at `machine_path` exists, and is a directory exactly when
// the files list says so (its path ends in '/'). A missing file that
// NoExtract kept out (`not_extracted`) is no finding, as in pacman.
FileVerdict check_exists(const std::string& machine_path, bool listed_as_directory,
                         bool not_extracted = false);

// -Qkk: everything the mtree records of the file at `machine_path`. A file
// whose content cannot be read is reported so ("failed to calculate MD5
// checksum", as pacman says) and counted, never taken as intact.
// A missing file that NoExtract kept out is no finding, as with -Qk.
FileVerdict check_against(const std::string& machine_path, const ExpectedFile& expected,
                          bool not_extracted = false);

}  // namespace tessera::system
