#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessera::test {

// One command of the program's command table, as its parser declares it.
struct TableCommand {
    std::string name;
    std::vector<std::string> options;    // long names with dashes, the help flag left out
    std::vector<std::string> arguments;  // the type name of each positional argument
    // The options that take a value, with its type name ("N", "asc|desc").
    std::vector<std::pair<std::string, std::string>> values;
};

// Every command of the table, in its order.
std::vector<TableCommand> command_table();

}  // namespace tessera::test
