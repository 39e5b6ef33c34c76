#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "handlers/context.hpp"
#include "models/mirror.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::handlers::mirrors {

inline constexpr const char* MIRRORLIST_DIR = "/etc/pacman.d";
inline constexpr const char* MIRRORLIST_NAME = "mirrorlist";
inline constexpr const char* MIRRORLIST_PATH = "/etc/pacman.d/mirrorlist";

// The entries of a mirror list, as pacman reads it: "Server = URL" is an
// enabled entry, "#Server = URL" or "# Server = URL" a disabled one; an
// entry's comment is the comment line directly above its group of entries
// ("Germany" from "## Germany"). Everything else is passed over.
std::vector<models::MirrorEntry> parse_mirror_list(std::string_view text);

// The text of a mirror list holding `entries`, which parse_mirror_list reads
// back as the same entries.
std::string format_mirror_list(const std::vector<models::MirrorEntry>& entries);

// Fails, saying why, when entries cannot make a mirror list (an address that
// is not http, https, ftp or file, or holds white space or a control
// character; a comment with a line break; no enabled entry).
util::Status check_entries(const std::vector<models::MirrorEntry>& entries);

// Prints one MirrorListResponse line for the mirror list.
util::Status list_mirrors(const Context& context, const NoParams& params);

// Makes the entries on standard input (a JSON array of MirrorEntry objects)
// the new mirror list: the old one is copied to a backup first and replaced
// whole; then the backups are pruned to the 3 newest. Prints a
// SaveMirrorsResponse.
util::Status save_mirrors(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::mirrors
