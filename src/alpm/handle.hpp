#pragma once

#include <alpm.h>

#include <optional>
#include <string>
#include <utility>

#include "alpm/list.hpp"
#include "alpm/pacman_conf.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::alpm {

// Sole owner of a libalpm handle. Databases and packages obtained from it
// are borrowed views, valid only while the Handle lives.
class Handle {
public:
    explicit Handle(alpm_handle_t* handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    alpm_handle_t* get() const { return handle_; }
    alpm_db_t* local_db() const { return alpm_get_localdb(handle_); }
    // In registration order, which is pacman.conf's repository order.
    BorrowedList<alpm_db_t> sync_dbs() const {
        return BorrowedList<alpm_db_t>(alpm_get_syncdbs(handle_));
    }

private:
    void reset() {
        if (handle_ != nullptr) alpm_release(handle_);
        handle_ = nullptr;
    }

    alpm_handle_t* handle_;
};

// Opens libalpm on the system under `sysroot` as pacman would: pacman.conf's
// RootDir, DBPath, GPGDir, CacheDir, Architecture and IgnorePkg/IgnoreGroup,
// and every repository registered in file order with pacman's signature
// level. A local database libalpm cannot read is an error; a sync database
// file that does not exist yet is not (the repository has no packages).
// With SyncDbs::Skip no sync database is registered, so none is opened or
// validated: for commands that need only the local database.
enum class SyncDbs { Register, Skip };

struct HandleOptions {
    SyncDbs sync_dbs = SyncDbs::Register;
    // A database directory of our own (a path on this machine) in place of
    // pacman.conf's DBPath, for refreshing sync databases privately.
    std::optional<std::string> db_path = std::nullopt;
    // The sync databases' file extension in place of ".db": ".files" for
    // the databases that hold every package's file list.
    std::optional<std::string> db_extension = std::nullopt;
};

util::Result<Handle> get_handle(const util::Sysroot& sysroot, const HandleOptions& options = {});
// The same, from a pacman.conf the caller has read already.
util::Result<Handle> get_handle(const util::Sysroot& sysroot, const PacmanConf& conf,
                                const HandleOptions& options = {});

// libalpm's text for the handle's last error.
const char* last_error(const Handle& handle);

}  // namespace tessera::alpm
