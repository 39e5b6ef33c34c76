/*
 * Builds a fish completion script as text: shell helpers first, then one `complete` line for each
 * option, command and argument that has something to offer. Each of those lines carries a
 * condition that fish runs at completion time, either that no command is on the line yet or that a
 * given command is. The helpers answer both by walking the words before the cursor, and the same
 * walk finds the program options that go along when names are listed.
 */
#include <fmt/format.h>

#include "cli/scripts.hpp"

namespace tessera::cli {

namespace {

std::string fish_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        // Within single quotes fish treats a backslash as an escape before a quote or another
        // backslash, so both are escaped: it's becomes 'it\'s'.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The `complete` arguments that offer a value of type `value`: words and
// the names of lists (-a), file names (-F), or nothing.
std::string offered(const std::string& value, const std::string& program) {
    Offer offer = offer_for(value);
    // Needed because the helpers end with `complete -f`, which turns file names off for the whole
    // program.
    if (offer.files) return "-F";
    std::vector<std::string> words = offer.words;
    // A command substitution's lines are candidates as they are: fish
    // expands none of them.
    for (const auto& list : offer.lists)
        words.push_back(fmt::format("(__{}_names {})", program, list));
    if (words.empty()) return "";
    // The quotes delay the substitution until fish completes a word. "REPO|user" gives -a 'user
    // (__PROGRAM_names repositories)', with the program's name in place of PROGRAM.
    return fmt::format("-a {}", fish_quote(join(words, " ")));
}

std::string complete_line(const std::string& program, const std::string& condition,
                          const std::string& rest) {
    // The condition is quoted here as one word, but `rest` goes in as it is, so callers quote its
    // parts themselves.
    return fmt::format("complete -c {} -n {} {}\n", program, fish_quote(condition), rest);
}

std::string option_line(const Option& option, const std::string& program,
                        const std::string& condition) {
    std::string rest;
    for (const auto& name : option.names) {
        // "--limit" becomes "-l limit" and "-h" becomes "-s h": fish wants the names without their
        // dashes.
        rest += name.starts_with("--") ? fmt::format("-l {} ", name.substr(2))
                                       : fmt::format("-s {} ", name.substr(1));
    }
    if (!option.value.empty()) {
        // -r: a value must follow; -x: and it is no file name.
        rest += offer_for(option.value).files ? "-r " : "-x ";
        if (auto offer = offered(option.value, program); !offer.empty()) rest += offer + " ";
    }
    return complete_line(program, condition,
                         fmt::format("{}-d {}", rest, fish_quote(option.description)));
}

std::string argument_line(const Argument& argument, const std::string& program,
                          const std::string& condition) {
    auto offer = offered(argument.value, program);
    return offer.empty() ? "" : complete_line(program, condition, offer);
}

// Fish lists count from 1 and the first word is the program, so the walk starts at 2. With
// --sysroot taking a value, `PROGRAM --sysroot /mnt install` skips words 2 and 3 and prints 4;
// __{0}_names then runs words 1 to 3. The {1} case must stand before '-*', which would skip the
// option but take its value for the command.
constexpr const char* HELPERS = R"SH(# fish completion for {0}, written by `{0} completions fish`.

# The position of the command on the line, after the program's options and
# their values.
function __{0}_command_index
    set -l words (commandline -opc)
    set -l i 2
    while test $i -le (count $words)
        switch $words[$i]
            case {1}
                set i (math $i + 1)
            case '-*'
            case '*'
                echo $i
                return 0
        end
        set i (math $i + 1)
    end
    return 1
end

function __{0}_no_command
    not __{0}_command_index >/dev/null
end

# Is $argv[1] the command on the line?
function __{0}_using
    set -l words (commandline -opc)
    set -l i (__{0}_command_index); and test "$words[$i]" = "$argv[1]"
end

# The names of the list $argv[1] as the program lists them, run with the
# options given before the command (such as --sysroot), so that they come
# from the system the command will read.
function __{0}_names
    set -l words (commandline -opc)
    set -l i (__{0}_command_index); or return
    set -l program $words[1..(math $i - 1)]
    command -q -- $program[1]; or return
    $program names $argv[1] 2>/dev/null
end

complete -c {0} -f
)SH";

}  // namespace

std::string fish_script(const CommandLine& command_line) {
    const std::string& program = command_line.program;
    std::vector<std::string> value_names;
    // Only the program's options are needed, since the walk stops at the command and never reaches
    // the command's own.
    for (const auto& option : value_options(command_line.options)) {
        for (const auto& name : option.names) value_names.push_back(fish_quote(name));
    }
    // A case with no pattern would match nothing, which is what no value
    // options need.
    std::string text =
        fmt::format(HELPERS, program, value_names.empty() ? "''" : join(value_names, " "));
    std::string none = "__" + program + "_no_command";
    for (const auto& option : command_line.options) text += option_line(option, program, none);
    for (const auto& command : command_line.commands) {
        text += complete_line(
            program, none,
            fmt::format("-a {} -d {}", fish_quote(command.name), fish_quote(command.summary)));
    }
    for (const auto& command : command_line.commands) {
        // Fish parses this condition as a command line, so the command's name has to be a single
        // plain word.
        std::string using_it = "__" + program + "_using " + command.name;
        for (const auto& option : command.options) text += option_line(option, program, using_it);
        for (const auto& argument : command.arguments) {
            text += argument_line(argument, program, using_it);
        }
    }
    return text;
}

}  // namespace tessera::cli
