#pragma once

#include <string>

#include "cli/command_line.hpp"
#include "cli/names.hpp"
#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::handlers::completions {

// The shells there are scripts for, as their argument's type names them.
inline constexpr const char* SHELLS = "bash|zsh|fish";

struct CompletionsParams {
    std::string shell;              // bash, zsh or fish
    cli::CommandLine command_line;  // the whole program's, filled in by the parser
};

// Prints the completion script of the shell (text, not JSON): what the
// build installs where each shell looks for it.
util::Status print_completions(const Context& context, const CompletionsParams& params);

struct NamesParams {
    cli::NameList list = cli::NameList::Installed;
};

// Prints the names of the list, one a line (text, not JSON), for the
// completion scripts: nothing in them is ever evaluated by a shell.
util::Status print_names(const Context& context, const NamesParams& params);

}  // namespace tessera::handlers::completions
