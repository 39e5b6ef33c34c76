#pragma once

#include <CLI/App.hpp>

#include "cli/command_line.hpp"

namespace tessera::lib {

// The command line that `app` parses, with every visible option and
// subcommand as declared: what the completion scripts are written from.
cli::CommandLine describe_command_line(const CLI::App& app);

}  // namespace tessera::lib
