#pragma once

#include <alpm.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A sync database as get_handle registers it.
struct SyncDbSetup {
    std::string name;
    int siglevel = 0;  // pacman's merged level, as alpm_db_get_siglevel gives it
    int usage = 0;
    std::vector<std::string> servers;  // file:// ones resolved under the sysroot
};

// What get_handle resolved from pacman.conf, with every path under the
// sysroot resolved and given as libalpm gives it back (a directory ends in
// '/'): all that a command answering from the indexes needs of the handle,
// without libalpm.
struct HandleSetup {
    std::string root;
    std::string db_path;
    std::string gpg_dir;
    std::vector<std::string> cache_dirs;
    std::vector<std::string> architectures;
    std::vector<std::string> ignore_pkgs;
    std::vector<std::string> ignore_groups;
    int siglevel = 0;
    int local_file_siglevel = 0;
    std::optional<std::string> db_extension;
    std::vector<SyncDbSetup> sync_dbs;  // in pacman.conf's order; none with SyncDbs::Skip

    std::string local_db_path() const { return db_path + "local"; }
};

// Sole owner of a libalpm handle, opened from its setup when first needed
// (get_handle says when). Databases and packages obtained from it are
// borrowed views, valid only while the Handle lives.
class Handle {
public:
    // `sysroot`: the directory its paths lie under, whose local database
    // entries check_local_entries looks at.
    Handle(HandleSetup setup, util::Sysroot sysroot)
        : setup_(std::move(setup)), sysroot_(std::move(sysroot)) {}
    // No handle: what a released one is left as. It opens nothing.
    Handle() : opened_(util::failure("No libalpm handle")) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept
        : setup_(std::move(other.setup_)),
          sysroot_(std::move(other.sysroot_)),
          handle_(std::exchange(other.handle_, nullptr)),
          opened_(std::move(other.opened_)),
          checked_(std::move(other.checked_)),
          local_dir_(std::move(other.local_dir_)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            setup_ = std::move(other.setup_);
            sysroot_ = std::move(other.sysroot_);
            handle_ = std::exchange(other.handle_, nullptr);
            opened_ = std::move(other.opened_);
            checked_ = std::move(other.checked_);
            local_dir_ = std::move(other.local_dir_);
        }
        return *this;
    }
    ~Handle() { reset(); }

    const HandleSetup& setup() const { return setup_; }
    // The backend's ignore list added to pacman's IgnorePkg.
    void add_ignored_packages(const std::vector<std::string>& names);

    // Opens libalpm with the setup, once: its databases registered, the
    // local one validated. A handle that get_handle opened lazily is opened
    // by the first caller that needs libalpm, which checks this.
    util::Status open() const;

    // libalpm opens the local database's entries by path, as a program
    // outside the sysroot would. Under a sysroot this refuses an entry, or an
    // entry's desc (and with DescAndFiles its file list), that is a link
    // leading out of it or no regular file (a FIFO would block libalpm's read
    // for ever). Call it before anything makes libalpm read the local
    // packages (their list, one by name, a transaction); a handle opened with
    // LocalCheck::AtOpen has had it done. Looked at once per handle: a stat
    // for every entry's file.
    util::Status check_local_entries(LocalFiles files = LocalFiles::Desc) const;
    // check_local_entries(files), then open(), in less time than one after
    // the other (the check's refusal first).
    util::Status open_checked(LocalFiles files) const;
    // The same for one file of one entry ("desc" of "bash-5.2-1"), for a
    // reader that opens only a few entries' files itself.
    util::Status check_local_entry(std::string_view entry, std::string_view file) const;

    // libalpm's handle, opened if it was not (nullptr when that failed:
    // libalpm then refuses every call, and open() says why).
    alpm_handle_t* get() const;
    alpm_db_t* local_db() const { return alpm_get_localdb(get()); }
    // The registered sync database of the setup's `db`, libalpm opened for
    // it if it was not.
    util::Result<alpm_db_t*> sync_db(const SyncDbSetup& db) const;
    // In registration order, which is pacman.conf's repository order.
    BorrowedList<alpm_db_t> sync_dbs() const {
        return BorrowedList<alpm_db_t>(alpm_get_syncdbs(get()));
    }

private:
    void reset() {
        if (handle_ != nullptr) alpm_release(handle_);
        handle_ = nullptr;
    }

    HandleSetup setup_;
    util::Sysroot sysroot_;
    mutable alpm_handle_t* handle_ = nullptr;
    mutable std::optional<util::Status> opened_;  // what open() answered
    // What check_local_entries answered, by LocalFiles.
    mutable std::array<std::optional<util::Status>, 2> checked_;
    // The local database directory once check_local_entry looked for it
    // (nothing inside: it cannot be opened).
    mutable std::optional<std::optional<OpenDir>> local_dir_;
};

// The signature level libalpm gives a sync database of the setup
// (alpm_db_get_siglevel): its own, or the default when it has none.
int effective_siglevel(const HandleSetup& setup, const SyncDbSetup& db);

// Opens libalpm on the system under `sysroot` as pacman would: pacman.conf's
// RootDir, DBPath, GPGDir, CacheDir, Architecture and IgnorePkg/IgnoreGroup,
// and every repository registered in file order with pacman's signature
// level. A local database libalpm cannot read is an error; a sync database
// file that does not exist yet is not (the repository has no packages).
// With SyncDbs::Skip no sync database is registered, so none is opened or
// validated: for commands that need only the local database.
enum class SyncDbs { Register, Skip };
// When the local database's entries are checked (Handle::check_local_entries
// with DescAndFiles) and libalpm is opened: by get_handle, or when first
// needed, for a command that may answer from its indexes without libalpm.
// Either way get_handle checks what it can without libalpm: every path, and
// that the root and database directories exist.
// DescAtOpen: the desc files only, by get_handle, for a handle whose libalpm
// reads no file lists (an install reason is a desc field; a preview of
// pacman -U reads the lists of the packages it replaces, so it checks all).
enum class LocalCheck { AtOpen, DescAtOpen, WhenRead };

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
