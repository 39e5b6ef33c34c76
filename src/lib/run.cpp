#include "lib/run.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "handlers/mirrors/mirror_status.hpp"
#include "lib/commands.hpp"

#ifndef TESSERA_VERSION
#define TESSERA_VERSION "0.0.0"
#endif

namespace tessera::lib {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void report(const util::Error& error) {
    std::string text = "error: " + error.message + "\n";
    for (const auto& cause : error.causes) text += "caused by: " + cause + "\n";
    std::cerr << text << std::flush;
}

}  // namespace

int run(int argc, char** argv) {
    // A closed pipe on standard output must become a reported write error,
    // not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{"Backend of the package-management page: each command prints one JSON line.",
                 "tessera_backend"};
    app.set_version_flag("--version", "tessera_backend " TESSERA_VERSION);
    app.require_subcommand(1);
    app.fallthrough();

    GlobalOptions globals;
    app.add_option("--sysroot", globals.sysroot.dir,
                   "Directory that stands for / in every path read or written (default /)")
        ->envname("TESSERA_SYSROOT");

    Action action;
    for (const auto& spec : commands()) {
        spec.bind(*app.add_subcommand(spec.name, spec.summary), globals, action);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    if (const char* path = std::getenv("TESSERA_SYSTEMCTL"); path != nullptr && *path != '\0') {
        globals.systemd.systemctl = path;
    }
    if (const char* path = std::getenv("TESSERA_SYSTEMD_ANALYZE");
        path != nullptr && *path != '\0') {
        globals.systemd.systemd_analyze = path;
    }

    if (const char* path = std::getenv("TESSERA_PACMAN"); path != nullptr && *path != '\0')
        globals.pacman = path;
    globals.mirror_status_url = handlers::mirrors::DEFAULT_MIRROR_STATUS_URL;
    if (const char* url = std::getenv("TESSERA_MIRROR_STATUS_URL");
        url != nullptr && *url != '\0') {
        globals.mirror_status_url = url;
    }

    std::error_code ec;
    auto absolute = std::filesystem::absolute(globals.sysroot.dir, ec);
    if (!ec) globals.sysroot.dir = absolute.string();

    if (auto status = action(); !status) {
        report(status.error());
        return kExitFailure;
    }
    return 0;
}

}  // namespace tessera::lib
