#include <fmt/format.h>

#include "cli/scripts.hpp"

namespace tessera::cli {

namespace {

// The script's word for what a value of type `value` takes: package, number,
// file, or the words themselves joined by '|'.
std::string kind_word(const std::string& value) {
    switch (value_kind(value)) {
        case ValueKind::Package:
            return "package";
        case ValueKind::Number:
            return "number";
        case ValueKind::File:
            return "file";
        case ValueKind::Words:
            break;
    }
    return join(value_words(value), "|");
}

// Bash array assignments of the names, the value options (NAME=KIND) and
// the kinds of the positional arguments of one command or of the program.
std::string declarations(const std::vector<Option>& options,
                         const std::vector<Argument>& arguments) {
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (const auto& option : options) {
        for (const auto& name : option.names) {
            names.push_back(posix_quote(name));
            if (!option.value.empty())
                values.push_back(posix_quote(name + "=" + kind_word(option.value)));
        }
    }
    std::vector<std::string> kinds;
    kinds.reserve(arguments.size());
    for (const auto& argument : arguments) kinds.push_back(posix_quote(kind_word(argument.value)));
    return fmt::format("options=({}) values=({}) arguments=({})", join(names, " "),
                       join(values, " "), join(kinds, " "));
}

constexpr const char* HELPERS = R"SH(
# Installed package names as the program lists them ("$@": the program and
# the options given before the command, such as --sysroot), so that they
# come from the databases the command will read.
__{0}_packages() {{
    "$@" list-installed --limit 100000 2>/dev/null | grep -o '"name":"[^"]*"' | cut -d '"' -f 4
}}

# Sets COMPREPLY to what fits $cur for a value of kind $1: package, number,
# file, or words joined by '|'.
__{0}_values() {{
    case $1 in
    package) mapfile -t COMPREPLY < <(compgen -W "$(__{0}_packages "${{program[@]}}")" -- "$cur") ;;
    number) COMPREPLY=() ;;
    file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
    *) mapfile -t COMPREPLY < <(compgen -W "${{1//|/ }}" -- "$cur") ;;
    esac
}}

# Prints the kind of the value that option $1 takes, if it takes one.
__{0}_value_of() {{
    local pair
    for pair in "${{values[@]}}"; do
        if [[ ${{pair%%=*}} == "$1" ]]; then
            printf '%s\n' "${{pair#*=}}"
            return 0
        fi
    done
    return 1
}}
)SH";

constexpr const char* MAIN = R"SH(
_{0}() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD - 1]}}
    local -a program=("${{COMP_WORDS[0]}}") options values arguments
    local command="" word kind i given=0 rest=0
    {1}
    COMPREPLY=()
    # Find the command and count its arguments; an option's value is no
    # argument, and the program's options go along to list-installed.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${{COMP_WORDS[i]}}
        if ((!rest)) && [[ $word == -- ]]; then
            rest=1
        elif ((!rest)) && __{0}_value_of "$word" >/dev/null; then
            [[ -z $command ]] && program+=("$word" "${{COMP_WORDS[i + 1]}}")
            ((i++))
        elif ((!rest)) && [[ $word == -* ]]; then
            continue
        elif [[ -z $command ]]; then
            command=$word
            __{0}_command "$command" || return 0
        else
            ((given++))
        fi
    done
    if ((!rest)); then
        if kind=$(__{0}_value_of "$prev"); then
            __{0}_values "$kind"
            return 0
        fi
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "${{options[*]}}" -- "$cur")
            return 0
        fi
    fi
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W {2} -- "$cur")
    elif ((given < ${{#arguments[@]}})); then
        __{0}_values "${{arguments[given]}}"
    fi
    return 0
}}

complete -F _{0} {0}
)SH";

}  // namespace

std::string bash_script(const CommandLine& command_line) {
    const std::string& program = command_line.program;
    std::string text =
        fmt::format("# bash completion for {0}, written by `{0} completions bash`.\n", program);
    text += fmt::format(HELPERS, program);
    text += fmt::format(
        "\n# Sets options, values and arguments to those of command $1.\n"
        "__{}_command() {{\n    case $1 in\n",
        program);
    std::vector<std::string> names;
    for (const auto& command : command_line.commands) {
        names.push_back(command.name);
        text += fmt::format("    {}) {} ;;\n", posix_quote(command.name),
                            declarations(command.options, command.arguments));
    }
    text += "    *) return 1 ;;\n    esac\n}\n";
    text += fmt::format(MAIN, program, declarations(command_line.options, {}),
                        posix_quote(join(names, " ")));
    return text;
}

}  // namespace tessera::cli
