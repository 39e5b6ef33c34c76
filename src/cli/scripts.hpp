#pragma once

#include <string>

#include "cli/command_line.hpp"

namespace tessera::cli {

// The completion script of each shell for `command_line`, as the shell loads
// it from its completion directory. Each offers the commands, each
// command's options, and for a value or an argument what its kind allows:
// the installed package names (read by running the program's
// list-installed, with the program options given on the line, so that
// --sysroot and pacman.conf's DBPath count), a fixed set of words, or file
// names.
std::string bash_script(const CommandLine& command_line);
std::string zsh_script(const CommandLine& command_line);
std::string fish_script(const CommandLine& command_line);

}  // namespace tessera::cli
