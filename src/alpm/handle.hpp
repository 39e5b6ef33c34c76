#pragma once

#include <alpm.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "alpm/list.hpp"
#include "alpm/pacman_conf.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"
#include "util/sysroot.hpp"

namespace tessera::alpm {

// What of the local database's entries is looked at before libalpm reads
// them: the desc files (which listing the packages reads), or the file
// lists too (which only the commands that show or search files read).
enum class LocalFiles { Desc, DescAndFiles };

// A directory as this machine names it (its links resolved), and open.
struct OpenDir {
    std::string path;
    util::Fd fd;
};

// Sole owner of a libalpm handle. Databases and packages obtained from it
// are borrowed views, valid only while the Handle lives.
class Handle {
public:
    // `sysroot`: the directory its paths lie under, whose local database
    // entries check_local_entries looks at.
    explicit Handle(alpm_handle_t* handle, util::Sysroot sysroot = {})
        : handle_(handle), sysroot_(std::move(sysroot)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          sysroot_(std::move(other.sysroot_)),
          checked_(std::move(other.checked_)),
          local_dir_(std::move(other.local_dir_)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            sysroot_ = std::move(other.sysroot_);
            checked_ = std::move(other.checked_);
            local_dir_ = std::move(other.local_dir_);
        }
        return *this;
    }
    ~Handle() { reset(); }

    // libalpm opens the local database's entries by path, as a program
    // outside the sysroot would. Under a sysroot this refuses an entry, or an
    // entry's desc (and with DescAndFiles its file list), that is a link
    // leading out of it or no regular file (a FIFO would block libalpm's read
    // for ever). Call it before anything makes libalpm read the local
    // packages (their list, one by name, a transaction); a handle opened with
    // LocalCheck::AtOpen has had it done. Looked at once per handle: a stat
    // for every entry's file.
    util::Status check_local_entries(LocalFiles files = LocalFiles::Desc) const;
    // The same for one file of one entry ("desc" of "bash-5.2-1"), for a
    // reader that opens only a few entries' files itself.
    util::Status check_local_entry(std::string_view entry, std::string_view file) const;

    alpm_handle_t* get() const { return handle_; }
    alpm_db_t* local_db() const { return alpm_get_localdb(handle_); }
    // In registration order, which is pacman.conf's repository order.
    BorrowedList<alpm_db_t> sync_dbs() const {
        return BorrowedList<alpm_db_t>(alpm_get_syncdbs(handle_));
    }

private:
    std::string local_db_path() const;
    void reset() {
        if (handle_ != nullptr) alpm_release(handle_);
        handle_ = nullptr;
    }

    alpm_handle_t* handle_;
    util::Sysroot sysroot_;
    // What check_local_entries answered, by LocalFiles.
    mutable std::array<std::optional<util::Status>, 2> checked_;
    // The local database directory once check_local_entry looked for it
    // (nothing inside: it cannot be opened).
    mutable std::optional<std::optional<OpenDir>> local_dir_;
};

// Opens libalpm on the system under `sysroot` as pacman would: pacman.conf's
// RootDir, DBPath, GPGDir, CacheDir, Architecture and IgnorePkg/IgnoreGroup,
// and every repository registered in file order with pacman's signature
// level. A local database libalpm cannot read is an error; a sync database
// file that does not exist yet is not (the repository has no packages).
// With SyncDbs::Skip no sync database is registered, so none is opened or
// validated: for commands that need only the local database.
enum class SyncDbs { Register, Skip };
// When the local database's entries are checked (Handle::check_local_entries
// with DescAndFiles): by get_handle, or by the caller before libalpm reads
// them, for a command that may answer from its index without them.
enum class LocalCheck { AtOpen, WhenRead };

struct HandleOptions {
    SyncDbs sync_dbs = SyncDbs::Register;
    // A database directory of our own (a path on this machine) in place of
    // pacman.conf's DBPath, for refreshing sync databases privately.
    std::optional<std::string> db_path = std::nullopt;
    // The sync databases' file extension in place of ".db": ".files" for
    // the databases that hold every package's file list.
    std::optional<std::string> db_extension = std::nullopt;
    LocalCheck local_check = LocalCheck::AtOpen;
};

util::Result<Handle> get_handle(const util::Sysroot& sysroot, const HandleOptions& options = {});
// The same, from a pacman.conf the caller has read already.
util::Result<Handle> get_handle(const util::Sysroot& sysroot, const PacmanConf& conf,
                                const HandleOptions& options = {});

// libalpm's text for the handle's last error.
const char* last_error(const Handle& handle);

}  // namespace tessera::alpm
