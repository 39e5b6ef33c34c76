#pragma once

#include <CLI/App.hpp>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "handlers/context.hpp"
#include "util/error.hpp"

namespace tessera::lib {

// The handler call a parsed command line stands for.
using Action = std::function<util::Status(const handlers::Context&)>;

// One command of the program: what --help, the man page and the completions
// say of it, and how its options reach its handler.
struct CommandSpec {
    std::string name;
    std::string summary;
    // Adds the command's options to `command` and returns the handler call
    // that the parsed options fill in.
    std::function<Action(CLI::App& command)> bind;
};

// Ties a command's name, summary, options and handler together: `options`
// declares on the command how each option fills the handler's Params.
template <class Params>
CommandSpec command(std::string name, std::string summary,
                    std::type_identity_t<void (*)(CLI::App&, Params&)> options,
                    util::Status (*handler)(const handlers::Context&, const Params&)) {
    return CommandSpec{std::move(name), std::move(summary), [options, handler](CLI::App& app) {
                           auto params = std::make_shared<Params>();
                           options(app, *params);
                           return Action([params, handler](const handlers::Context& context) {
                               return handler(context, *params);
                           });
                       }};
}

// Every command of the program, in the order --help lists them.
std::vector<CommandSpec> commands();

}  // namespace tessera::lib
