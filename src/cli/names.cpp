/*
 * Maps the type names of the command table and the words of the `names` command to the lists they
 * stand for, both through one table.
 */
#include "cli/names.hpp"

#include <array>
#include <utility>

namespace tessera::cli {

namespace {

struct Named {
    std::string_view type;  // in the command table
    std::string_view word;  // of NAME_LISTS
    NameList list;
};

// The words must agree with NAME_LISTS, which is written out separately in the header; a new list
// needs an entry in both.
constexpr std::array<Named, 4> LISTS = {{
    {"PACKAGE", "installed", NameList::Installed},
    {"NAME", "sync", NameList::Sync},
    {"REPO", "repositories", NameList::Repositories},
    {"IGNORED", "ignored", NameList::Ignored},
}};

}  // namespace

std::optional<NameList> name_list(std::string_view word) {
    for (const auto& named : LISTS) {
        if (named.word == word) return named.list;
    }
    return std::nullopt;
}

std::optional<std::string> list_of_type(std::string_view type) {
    for (const auto& named : LISTS) {
        if (named.type == type) return std::string(named.word);
    }
    return std::nullopt;
}

}  // namespace tessera::cli
