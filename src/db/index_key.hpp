#pragma once

// What an index of the backend was derived from, and what libalpm made of
// it: the identities its reader compares before anything else is read.

#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace tessera::db {

// Which file, in which state. A file rewritten in place with the same size
// and modification time keeps its identity: the one change an index cannot
// see.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint64_t exists = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file of this status.
inline FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{
        static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
        static_cast<uint64_t>(st.st_size),        static_cast<int64_t>(st.st_mtim.tv_sec),
        static_cast<int64_t>(st.st_mtim.tv_nsec), 1};
}

// The identity of the file at `path` now (exists 0 when there is none).
inline FileIdentity identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return identity_of(st);
}

// The files of GPGDir whose change may change a signature's verdict.
inline constexpr const char* KEYRING_FILES[] = {"pubring.gpg", "pubring.kbx", "trustdb.gpg"};

// What an index was derived from; any difference, and it is rebuilt.
struct IndexKey {
    FileIdentity database;
    FileIdentity signature;                          // the database's ".sig"
    FileIdentity keyring[std::size(KEYRING_FILES)];  // GPGDir's KEYRING_FILES
    int64_t siglevel = 0;

    bool operator==(const IndexKey&) const = default;
};

// What libalpm makes of a database.
enum class Verdict : uint32_t {
    Readable = 0,
    Invalid = 1,     // refused for its signature: libalpm holds no packages
    Unreadable = 2,  // libalpm drops it whole: no packages either
};

}  // namespace tessera::db
