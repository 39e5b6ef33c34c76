#pragma once

#include <string_view>
#include <vector>

#include "models/mirror.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::system {

inline constexpr const char* MIRRORLIST_DIR = "/etc/pacman.d";
inline constexpr const char* MIRRORLIST_NAME = "mirrorlist";
inline constexpr const char* MIRRORLIST_PATH = "/etc/pacman.d/mirrorlist";

// Fails, saying why, when entries cannot make a mirror list (an address that
// is not http, https, ftp or file, or holds white space or a control
// character; a comment with a line break; no enabled entry).
util::Status check_entries(const std::vector<models::MirrorEntry>& entries);

// The mirror list's entries, counts and time of change.
util::Result<models::MirrorListResponse> read_mirror_list(const util::Sysroot& sysroot);

// Makes the entries of `input` (a JSON array of MirrorEntry objects) the new
// mirror list: the old one is copied to a backup first and replaced whole;
// then the backups are pruned to the BACKUPS_KEPT newest.
util::Result<models::SaveMirrorsResponse> save_mirror_list(const util::Sysroot& sysroot,
                                                           std::string_view input);

}  // namespace tessera::system
