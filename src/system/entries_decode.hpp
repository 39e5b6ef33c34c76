#pragma once

#include <string_view>
#include <vector>

#include "models/mirror.hpp"
#include "util/error.hpp"

namespace tessera::system {

// The entries save-mirrors is given: a JSON array of objects, each with a
// string `url`, a boolean `enabled` and, if at all, a string or null
// `comment`. Unknown keys are skipped, duplicate keys refused; the error
// names the key or value at fault.
util::Result<std::vector<models::MirrorEntry>> decode_mirror_entries(std::string_view text);

}  // namespace tessera::system
