#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::cli {

// The lists of names a shell completes from, which the `names` command
// prints, one a line, exactly as they are.
enum class NameList {
    Installed,     // the installed packages
    Sync,          // the packages of the sync repositories
    Repositories,  // the repositories pacman.conf configures
    Ignored,       // the backend's ignore list
};

// The lists by the word the `names` command takes, as its argument's type.
inline constexpr const char* NAME_LISTS = "installed|sync|repositories|ignored";

std::optional<NameList> name_list(std::string_view word);

// The list a value's type name stands for in the command table: PACKAGE
// the installed packages, NAME the sync packages, REPO the repositories,
// IGNORED the ignore list; as the word of NAME_LISTS, or nullopt.
std::optional<std::string> list_of_type(std::string_view type);

// The names of `list` on the system under `sysroot`, sorted and each once
// (the repositories in pacman's order). The sync packages come from the
// sync index where it is current (`use_index`), as every command reads them.
util::Result<std::vector<std::string>> list_names(const util::Sysroot& sysroot, NameList list,
                                                  bool use_index);

}  // namespace tessera::cli
