/*
 * Builds a zsh completion script as text, made of specifications for zsh's _arguments. A first
 * _arguments call handles the program's options and finds the command; a case on the resulting
 * state then lists the commands or runs a second _arguments call with the chosen command's
 * specifications. The text is assembled in the order it runs: HEAD opens the main function,
 * zsh_script fills in the body, and TAIL closes the open cases and the function.
 */
#include <fmt/format.h>

#include "cli/scripts.hpp"

namespace tessera::cli {

namespace {

// _arguments reads a backslash as quoting the next character, and brackets
// and colons as the ends of an explanation or a message.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
        out += c;
    }
    return out;
}

// The action that completes a value of type `value`, after its message:
// fixed words as a list, names through __PROGRAM_offer, file names, or
// nothing.
std::string action(const std::string& value, const std::string& program) {
    Offer offer = offer_for(value);
    if (offer.files) return fmt::format("{}:_files", escaped(value));
    if (!offer.lists.empty()) {
        std::vector<std::string> words = offer.words;
        // The separator is added even with no fixed words, because the shell function shifts it
        // away before it reads the lists: "PACKAGE" gives "PACKAGE:__PROGRAM_offer -- installed",
        // and "REPO|user" puts "user" before the dashes.
        words.emplace_back("--");
        for (const auto& list : offer.lists) words.push_back(list);
        return fmt::format("{}:__{}_offer {}", escaped(value), program, join(words, " "));
    }
    if (!offer.words.empty()) return fmt::format("{}:({})", escaped(value), join(offer.words, " "));
    // An action of one space shows the message and offers no matches, as for a number.
    return fmt::format("{}: ", escaped(value));
}

// One _arguments entry of an option: every name of it excludes the
// others, and a value may follow as the next word or after '='.
std::string option_entry(const Option& option, const std::string& program) {
    std::string rest = option.value.empty() ? fmt::format("[{}]", escaped(option.description))
                                            : fmt::format("=[{}]:{}", escaped(option.description),
                                                          action(option.value, program));
    if (option.names.size() == 1) return posix_quote(option.names.front() + rest);
    // The braces stay outside the quotes so that zsh expands them into one specification for each
    // name: '(-n --limit)'{-n,--limit}'[...]' becomes two words, each with the same exclusion
    // list.
    return fmt::format("{}{{{}}}{}", posix_quote(fmt::format("({})", join(option.names, " "))),
                       join(option.names, ","), posix_quote(rest));
}

std::string specs(const std::vector<Option>& options, const std::vector<Argument>& arguments,
                  const std::string& program, std::string_view indent) {
    std::vector<std::string> lines;
    lines.reserve(options.size() + arguments.size());
    for (const auto& option : options) lines.push_back(option_entry(option, program));
    for (size_t i = 0; i < arguments.size(); ++i) {
        // "*:" for an argument that takes every word after it.
        std::string position = arguments[i].repeats ? "*" : std::to_string(i + 1);
        lines.push_back(
            posix_quote(fmt::format("{}:{}", position, action(arguments[i].value, program))));
    }
    // A backslash and line break join the entries into one shell command. The caller adds whatever
    // follows the last one.
    return join(lines, fmt::format(" \\\n{}", indent));
}

// The program's name is saved before _arguments runs, because the '*::' form narrows $words to the
// remaining arguments, leaving the command as $words[1] for the later case. __{0}_offer reads the
// caller's program array through dynamic scoping.
constexpr const char* HEAD = R"SH(#compdef {0}
# zsh completion for {0}, written by `{0} completions zsh`.

# Offers the words before "--" and the names of each list after it as the
# program lists them ($program: the program and the options given before
# the command, such as --sysroot, so that they come from the system the
# command will read). compadd takes every name as it is, and quotes it.
__{0}_offer() {{
    local -a offered names
    while (( $# )) && [[ $1 != -- ]]; do offered+=("$1"); shift; done
    shift
    local list
    for list in "$@"; do
        names=(${{(f)"$("${{program[@]}}" names "$list" 2>/dev/null)"}})
        offered+=("${{names[@]}}")
    done
    _wanted values expl value compadd -a offered
}}

_{0}() {{
    local curcontext=$curcontext state state_descr line ret=1
    local -A opt_args
    local -a program=("$words[1]")
    _arguments -C \
        {1} \
        '1:command:->command' \
        '*::argument:->argument' && ret=0
)SH";

// Starts inside the case on the command's name, which zsh_script leaves open. The final call is
// there because zsh loads the file as the function's body: the first completion defines the
// function and must also run it.
constexpr const char* TAIL = R"SH(        esac
        ;;
    esac
    return ret
}}

_{0} "$@"
)SH";

}  // namespace

std::string zsh_script(const CommandLine& command_line) {
    const std::string& program = command_line.program;
    std::string text =
        fmt::format(HEAD, program, specs(command_line.options, {}, program, "        "));
    // These lines have to follow the _arguments call that fills opt_args and come before the case
    // whose actions use program. The (Q) flag removes one level of quoting from the value as
    // typed.
    for (const auto& option : value_options(command_line.options)) {
        for (const auto& name : option.names) {
            text += fmt::format(
                "    (( $+opt_args[{0}] )) && program+=({0} \"${{(Q)opt_args[{0}]}}\")\n", name);
        }
    }
    text += "    case $state in\n    command)\n        local -a commands=(\n";
    for (const auto& command : command_line.commands) {
        // _describe splits an entry at its first unescaped colon, so a summary may hold colons but
        // a command's name may not.
        text += fmt::format("            {}\n", posix_quote(command.name + ":" + command.summary));
    }
    text +=
        "        )\n        _describe -t commands command commands && ret=0\n        ;;\n"
        "    argument)\n        case $words[1] in\n";
    for (const auto& command : command_line.commands) {
        text += fmt::format(
            "        {})\n            _arguments \\\n                {} && ret=0\n"
            "            ;;\n",
            posix_quote(command.name),
            specs(command.options, command.arguments, program, "                "));
    }
    text += fmt::format(TAIL, program);
    return text;
}

}  // namespace tessera::cli
