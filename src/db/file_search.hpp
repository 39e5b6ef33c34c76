#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpm/handle.hpp"
#include "db/files_repos.hpp"
#include "util/error.hpp"

namespace tessera::db {

// A sync package whose file list matches, with the matching paths as pacman
// prints them with a leading '/', in the order of its list.
struct FileMatch {
    std::string repository;
    std::string name;
    std::string version;
    std::vector<std::string> paths;
    std::optional<std::string> installed_version;  // of the installed package of that name
};

struct FileQuery {
    std::string text;
    bool regex = false;  // an extended regular expression, case-insensitive
};

struct FileSearch {
    std::vector<FileMatch> matches;  // repository order, then libalpm's package order
    std::vector<std::string> warnings;
};

// The packages of every repository whose files match, as pacman -F finds
// them: TEXT without a '/' is compared with each file's name (directories
// and top-level files have none), TEXT with one with the whole path (leading
// '/'s dropped); with `regex`, as pacman -Fx, the expression is searched in
// the name or in the path alike. Fails only for an expression that does not
// compile ("Invalid regular expression '{}'").
// `handle` tells which are installed.
util::Result<FileSearch> search_files(const alpm::Handle& handle, FilesRepos& repos,
                                      const FileQuery& query);

}  // namespace tessera::db
