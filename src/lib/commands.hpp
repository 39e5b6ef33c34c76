#pragma once

#include <CLI/App.hpp>
#include <functional>
#include <span>

#include "config/systemd.hpp"
#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::lib {

// Options that every command sees.
struct GlobalOptions {
    util::Sysroot sysroot;
    config::SystemdTools systemd;   // from TESSERA_SYSTEMCTL, TESSERA_SYSTEMD_ANALYZE
    std::string mirror_status_url;  // from TESSERA_MIRROR_STATUS_URL
    std::string pacman = "pacman";  // from TESSERA_PACMAN
};

// The handler call a parsed command line stands for.
using Action = std::function<util::Status()>;

struct CommandSpec {
    const char* name;
    const char* summary;
    // Adds the command's options to `command` and, once it is parsed, sets
    // `action` to the handler call.
    void (*bind)(CLI::App& command, const GlobalOptions& globals, Action& action);
};

// Every command of the program, in the order --help lists them.
std::span<const CommandSpec> commands();

}  // namespace tessera::lib
