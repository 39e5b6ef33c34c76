#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alpm/handle.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::db {

// The file libalpm reads for a sync database.
std::string sync_db_file(const alpm::Handle& handle, std::string_view name);

// The warning for a database whose file could not be read to its end.
std::string unreadable_db_warning(std::string_view name, std::string_view reason);

// The warnings for a database whose file is missing, or that libalpm
// refuses (its signature, mostly).
std::string missing_db_warning(std::string_view name);
std::string invalid_db_warning(std::string_view name, std::string_view reason);

// The warning for a database file that may not be read, whether libalpm
// or the backend reads it: it (or its signature) is a link that leads out
// of the sysroot, which libalpm, given the path, would follow; or it is
// there but no regular file (a FIFO, a device, a directory), which must not
// read as an empty repository. nullopt for a file that may be read or is
// missing.
std::optional<std::string> db_file_refusal(const alpm::Handle& handle, const util::Sysroot& sysroot,
                                           std::string_view name);

// Why libalpm refuses the database of the handle's setup (its signature,
// mostly), if it does, libalpm opened for it. A libalpm that cannot be
// opened refuses it too, saying why.
std::optional<std::string> libalpm_refusal(const alpm::Handle& handle, const alpm::SyncDbSetup& db);

// Fails, saying why, when libalpm will hold no packages for the database,
// found without reading it: its file is missing or refused
// (db_file_refusal), or libalpm refuses it. For commands that leave the
// reading to libalpm.
util::Status check_db_usable(const alpm::Handle& handle, const util::Sysroot& sysroot,
                             alpm_db_t* db);

}  // namespace tessera::db
