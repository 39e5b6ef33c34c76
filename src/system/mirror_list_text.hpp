#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/mirror.hpp"

namespace tessera::system {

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

}  // namespace tessera::system
