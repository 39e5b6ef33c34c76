#pragma once

#include <optional>
#include <string>
#include <string_view>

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
// IGNORED the ignore list; as its word of NAME_LISTS, or nullopt.
std::optional<std::string> list_of_type(std::string_view type);

}  // namespace tessera::cli
