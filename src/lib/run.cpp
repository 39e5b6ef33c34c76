#include "lib/run.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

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

// A value that begins with '-' is an option, as the README promises: so
// "--package -x" is refused, and "--package --help" does not take "--help".
void refuse_dash_values(CLI::App& app) {
    CLI::Validator not_an_option(
        [](std::string& text) -> std::string {
            if (!text.starts_with('-')) return "";
            return "'" + text + "' begins with '-', so it is an option, never a value";
        },
        "", "not an option");
    for (CLI::Option* option : app.get_options()) {
        if (option->get_type_size_max() > 0 && !option->get_positional())
            option->check(not_an_option);
    }
}

// How many single-character edits turn one word into the other.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The option of `app` that `arg` names ("--limit", "--limit=5"), if any.
const CLI::Option* option_of(const CLI::App& app, std::string_view arg) {
    return app.get_option_no_throw(std::string(arg.substr(0, arg.find('='))));
}

// What was wrong with a command line the parser refused, in words a person
// can act on where the parser's own would mislead ("A subcommand is
// required" for a misspelt command, "name is required" for "ignore -x").
std::string usage_message(const CLI::App& app, int argc, char** argv, const CLI::Error& error) {
    const CLI::App* command = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (command == nullptr) {
            if (arg == "--") break;
            if (arg.starts_with('-')) {
                if (arg == "--sysroot") ++i;  // and its value
                continue;
            }
            for (const CLI::App* sub : app.get_subcommands({})) {
                if (sub->get_name() == arg) command = sub;
            }
            if (command != nullptr) continue;
            std::string nearest;
            size_t best = std::string::npos;
            for (const CLI::App* sub : app.get_subcommands({})) {
                // A word cut short ("lst") is nearest the commands it begins.
                const std::string& name = sub->get_name();
                size_t distance = std::min(edit_distance(arg, name),
                                           edit_distance(arg, name.substr(0, arg.size())) + 1);
                if (distance < best) {
                    best = distance;
                    nearest = sub->get_name();
                }
            }
            return "Unknown command '" + std::string(arg) + "'; the nearest is '" + nearest + "'";
        }
        if (arg == "--" || !arg.starts_with('-')) {
            if (arg == "--") break;
            continue;
        }
        const CLI::Option* option = option_of(*command, arg);
        if (option == nullptr) option = option_of(app, arg);
        if (option == nullptr) {
            return "'" + std::string(arg) + "' is not an option of " + command->get_name() +
                   ", and an argument that begins with '-' is taken as an option";
        }
        // Its value is the parser's to judge.
        if (option->get_type_size_max() > 0 && arg.find('=') == std::string_view::npos) ++i;
    }
    if (command == nullptr && std::string_view(error.what()) == "A subcommand is required")
        return "A command is required (--help lists them)";
    return error.what();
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
        ->envname("TESSERA_SYSROOT")
        ->type_name("DIR");

    std::vector<std::pair<CLI::App*, Action>> actions;
    for (const auto& spec : commands()) {
        CLI::App* command = app.add_subcommand(spec.name, spec.summary);
        actions.emplace_back(command, spec.bind(*command));
        refuse_dash_values(*command);
    }
    refuse_dash_values(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "error: " << usage_message(app, argc, argv, e) << "\n" << std::flush;
        return EXIT_USAGE;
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
