#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessera::cli {

// The program's command line as the completion scripts need it: plain data,
// filled in from the parser's own declarations, so that the scripts offer
// exactly what the parser accepts.

struct Option {
    std::vector<std::string> names;  // with their dashes: "--limit", "-h"
    std::string value;               // what its value is ("N", "true|false"); empty for a flag
    std::string description;
};

struct Argument {  // a positional argument
    std::string name;
    std::string value;  // "PACKAGE", "URL", "bash|zsh|fish"
    std::string description;
    bool repeats = false;  // takes every word after it ("install NAME...")
};

struct Command {
    std::string name;
    std::string summary;
    std::vector<Option> options;
    std::vector<Argument> arguments;
};

struct CommandLine {
    std::string program;
    std::vector<Option> options;  // the program's own, given before the command
    std::vector<Command> commands;
};

// What a shell offers for a value, read from its type name in the command
// table: fixed words ("check|upgrade"), the names a list of the `names`
// command holds (cli/names.hpp: PACKAGE, NAME, REPO, IGNORED), both
// ("REPO|user"), file names (PATH, DIR), or nothing (a number, free text,
// an address, a descriptor).
struct Offer {
    std::vector<std::string> words;
    std::vector<std::string> lists;  // words of NAME_LISTS
    bool files = false;

    bool empty() const { return words.empty() && lists.empty() && !files; }
};

Offer offer_for(std::string_view value);

// The words of a value joined by '|', in order.
std::vector<std::string> value_words(std::string_view value);

// The options of `options` that take a value.
std::vector<Option> value_options(const std::vector<Option>& options);

// `text` as one word of a POSIX shell (bash, zsh): in single quotes.
std::string posix_quote(std::string_view text);

// The words joined by `separator`.
std::string join(const std::vector<std::string>& words, std::string_view separator);

}  // namespace tessera::cli
