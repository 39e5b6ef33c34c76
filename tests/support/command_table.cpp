#include "support/command_table.hpp"

#include <CLI/CLI.hpp>

#include "lib/commands.hpp"

namespace tessera::test {

std::vector<TableCommand> command_table() {
    CLI::App app;
    std::vector<TableCommand> table;
    for (const auto& spec : lib::commands()) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.summary);
        spec.bind(*sub);
        TableCommand command{spec.name, {}, {}, {}};
        for (const CLI::Option* option : sub->get_options()) {
            // The help flag is the parser's, not the table's; its names are
            // the program's to choose.
            if (option == sub->get_help_ptr()) continue;
            if (option->get_positional()) {
                command.arguments.push_back(option->get_type_name());
            } else {
                for (const auto& name : option->get_lnames()) {
                    command.options.push_back("--" + name);
                    // A flag has no type name.
                    if (option->get_type_size_max() > 0 && !option->get_type_name().empty())
                        command.values.emplace_back("--" + name, option->get_type_name());
                }
            }
        }
        table.push_back(std::move(command));
    }
    return table;
}

}  // namespace tessera::test
