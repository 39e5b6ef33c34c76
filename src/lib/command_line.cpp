/*
 * Turns the options and subcommands declared on a CLI11 app into a plain cli::CommandLine record.
 * The program's own options come first, then each visible subcommand with its options and
 * arguments, one level deep.
 */
#include "lib/command_line.hpp"

namespace tessera::lib {

namespace {

// Options and subcommands in no group are hidden from help, and so from
// completion too.
bool visible(const CLI::Option* option) { return !option->get_group().empty(); }

void add_options(const CLI::App& app, std::vector<cli::Option>& options,
                 std::vector<cli::Argument>* arguments) {
    for (const CLI::Option* option : app.get_options()) {
        if (!visible(option)) continue;
        // A flag takes no value (a type size of 0).
        std::string value = option->get_type_size_max() > 0 ? option->get_type_name() : "";
        // CLI11 keeps positionals among the options, so they are split off here. The program
        // itself passes a null list, and its positionals are dropped.
        if (option->get_positional()) {
            if (arguments != nullptr) {
                arguments->push_back({option->get_name(), value, option->get_description(),
                                      option->get_items_expected_max() > 1});
            }
            continue;
        }
        cli::Option described{{}, value, option->get_description()};
        for (const auto& name : option->get_snames()) described.names.push_back("-" + name);
        for (const auto& name : option->get_lnames()) described.names.push_back("--" + name);
        options.push_back(std::move(described));
    }
}

}  // namespace

cli::CommandLine describe_command_line(const CLI::App& app) {
    cli::CommandLine line;
    line.program = app.get_name();
    add_options(app, line.options, nullptr);
    // The overload with a filter goes through the declared subcommands; without one, CLI11 returns
    // just those found while parsing.
    for (const CLI::App* sub :
         app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); })) {
        cli::Command command{sub->get_name(), sub->get_description(), {}, {}};
        add_options(*sub, command.options, &command.arguments);
        line.commands.push_back(std::move(command));
    }
    return line;
}

}  // namespace tessera::lib
