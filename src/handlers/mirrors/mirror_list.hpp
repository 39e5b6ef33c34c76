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

// The lines of a mirror list before its first entry, comments and blank
// lines as they stand, without the first entry's own comment and without
// trailing blank lines; "" when there are none.
std::string mirror_list_header(std::string_view text);

// The text of a mirror list holding `entries` after `header` (a line of our
// own when it is empty), which parse_mirror_list reads back as the same
// entries and mirror_list_header as the same header.
std::string format_mirror_list(const std::vector<models::MirrorEntry>& entries,
                               std::string_view header = "");

// The address of an entry's URL: what comes before white space and a "#"
// comment ("https://m/$repo # preferred"), which list-mirrors gives as part
// of the URL, as pacman-conf does; nothing when other white space follows or
// the comment holds a control character.
std::optional<std::string_view> mirror_address(std::string_view url);

// Fails, saying why, when entries cannot make a mirror list (an address that
// is not http, https, ftp or file, or holds white space or a control
// character, other than before an inline "#" comment; a comment with a line
// break; no enabled entry).
util::Status check_entries(const std::vector<models::MirrorEntry>& entries);

// Prints one MirrorListResponse line for the mirror list.
util::Status list_mirrors(const Context& context, const NoParams& params);

// Makes the entries on standard input (a JSON array of MirrorEntry objects)
// the new mirror list, after the old list's header: the old one is copied to
// a backup first and replaced whole; then the backups are pruned to the
// oldest and the 2 newest. Entries the list already holds write nothing. A
// list whose text would exceed what list-mirrors reads is refused. Prints a
// SaveMirrorsResponse.
util::Status save_mirrors(const Context& context, const NoParams& params);

}  // namespace tessera::handlers::mirrors
