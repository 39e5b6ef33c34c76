#pragma once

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

// The text of a mirror list holding `entries`, which parse_mirror_list reads
// back as the same entries.
std::string format_mirror_list(const std::vector<models::MirrorEntry>& entries);

}  // namespace tessera::system
