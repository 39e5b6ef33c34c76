#include "lib/run.hpp"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "lib/commands.hpp"

#ifndef TESSERA_VERSION
#define TESSERA_VERSION "0.0.0"
#endif

namespace tessera::lib {

namespace {

constexpr int EXIT_COMMAND_FAILED = 1;
constexpr int EXIT_USAGE = 2;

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
    // Only the long form, which commands inherit: a value such as "-hack" or
    // "-http://x" must be refused as an option, never read as "-h".
    app.set_help_flag("--help", "Print this help message and exit");
    app.require_subcommand(1);
    app.fallthrough();

    std::string sysroot = "/";
    app.add_option("--sysroot", sysroot,
                   "Directory that stands for / in every path read or written (default /)")
        ->envname("TESSERA_SYSROOT");

    std::vector<std::pair<CLI::App*, Action>> actions;
    for (const auto& spec : commands()) {
        CLI::App* command = app.add_subcommand(spec.name, spec.summary);
        actions.emplace_back(command, spec.bind(*command));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }

    auto context =
        handlers::make_context(sysroot, [](const char* name) { return std::getenv(name); });
    for (const auto& [command, action] : actions) {
        if (!command->parsed()) continue;
        if (auto status = action(context); !status) {
            report(status.error());
            return EXIT_COMMAND_FAILED;
        }
    }
    return 0;
}

}  // namespace tessera::lib
