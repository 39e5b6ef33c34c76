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

// -Qk: the file at `machine_path` exists, and is a directory exactly when
// the files list says so (its path ends in '/').
FileVerdict check_exists(const std::string& machine_path, bool listed_as_directory);

// -Qkk: everything the mtree records of the file at `machine_path`. A file
// whose content cannot be read is reported so ("failed to calculate MD5
// checksum", as pacman says) and counted, never taken as intact.
FileVerdict check_against(const std::string& machine_path, const ExpectedFile& expected);

}  // namespace tessera::system
