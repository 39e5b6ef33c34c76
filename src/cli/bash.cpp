/*
 * Builds a bash completion script as text from a CommandLine. Each option value and argument
 * becomes a short string, its offer, which is written into bash arrays here and split again by the
 * shell functions when a word is completed. The script holds the helpers first, then a function
 * that selects a command's arrays, then the function bash calls, which the last line registers.
 * The arrays are locals of that last function; the others reach them through bash's dynamic
 * scoping.
 */
#include <fmt/format.h>

#include "cli/scripts.hpp"

namespace tessera::cli {

namespace {

// The script's word list for what a value of type `value` takes: its fixed
// words, "@LIST" for the names of a list, "@files" for file names; empty
// for nothing.
std::string offer_words(const std::string& value) {
    Offer offer = offer_for(value);
    if (offer.files) return "@files";
    std::vector<std::string> words = offer.words;
    // "REPO|user" gives "user @repositories": fixed words come first, whatever their order in the
    // value.
    for (const auto& list : offer.lists) words.push_back("@" + list);
    return join(words, " ");
}

// Bash array assignments of the names, the value options (NAME=OFFER) and
// the offers of the positional arguments of one command or of the program;
// `repeats` is 1 when the last argument takes every word after it.
std::string declarations(const std::vector<Option>& options,
                         const std::vector<Argument>& arguments) {
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (const auto& option : options) {
        for (const auto& name : option.names) {
            names.push_back(posix_quote(name));
            // An option whose value has no offer still gets a pair: --limit with "N" gives
            // '--limit=', so that the script skips the word after it and offers nothing there. The
            // script splits a pair at its first '=', so a name must not hold one.
            if (!option.value.empty())
                values.push_back(posix_quote(name + "=" + offer_words(option.value)));
        }
    }
    std::vector<std::string> offers;
    offers.reserve(arguments.size());
    for (const auto& argument : arguments)
        offers.push_back(posix_quote(offer_words(argument.value)));
    bool repeats = !arguments.empty() && arguments.back().repeats;
    // All four variables are set together, so that choosing a command replaces everything the
    // program's own options had set.
    return fmt::format("options=({}) values=({}) arguments=({}) repeats={}", join(names, " "),
                       join(values, " "), join(offers, " "), repeats ? 1 : 0);
}

// Passed through fmt::format, hence the doubled braces. An offer is split at blanks and a leading
// '@' is a marker, so a fixed word can neither hold a blank nor begin with '@'.
constexpr const char* HELPERS = R"SH(
# Sets COMPREPLY to the words of $2 that begin with $cur, taken as they
# are: no word is ever expanded or evaluated (compgen -W would run a
# package name such as "$(cmd)").
__{0}_matching() {{
    local word
    COMPREPLY=()
    for word in "${{@:2}}"; do
        [[ $word == "$1"* ]] && COMPREPLY+=("$word")
    done
}}

# Sets COMPREPLY to what fits $cur for a value whose offer is $1: its own
# words, "@LIST" for the names the program lists ("${{program[@]}}": the
# program and the options given before the command, such as --sysroot, so
# that they come from the system the command will read), "@files".
__{0}_values() {{
    local -a parts offered names
    local part
    read -ra parts <<<"$1"
    for part in "${{parts[@]}}"; do
        case $part in
        @files)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        @*)
            mapfile -t names < <("${{program[@]}}" names "${{part#@}}" 2>/dev/null)
            offered+=("${{names[@]}}")
            # Inserted quoted, so that a name reaches the command as it is.
            compopt -o filenames 2>/dev/null
            ;;
        *) offered+=("$part") ;;
        esac
    done
    __{0}_matching "$cur" "${{offered[@]}}"
}}

# Prints the offer of the value that option $1 takes, if it takes one.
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

// {1} is the declarations of the program's options, {2} the quoted command names. Until the loop
// meets a command, values holds the program's options; __{0}_command then swaps in the command's,
// and later words are read by those. With one repeating argument and two words given, 2 < 1 fails
// and arguments[-1] is offered again.
constexpr const char* MAIN = R"SH(
_{0}() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD - 1]}}
    local -a program=("${{COMP_WORDS[0]}}") options values arguments
    local command="" word offer i given=0 rest=0 repeats=0
    {1}
    COMPREPLY=()
    # Find the command and count its arguments; an option's value is no
    # argument, and the program's options go along to the names it lists.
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
        if offer=$(__{0}_value_of "$prev"); then
            __{0}_values "$offer"
            return 0
        fi
        if [[ $cur == -* ]]; then
            __{0}_matching "$cur" "${{options[@]}}"
            return 0
        fi
    fi
    if [[ -z $command ]]; then
        __{0}_matching "$cur" {2}
    elif ((given < ${{#arguments[@]}})); then
        __{0}_values "${{arguments[given]}}"
    elif ((repeats && ${{#arguments[@]}} > 0)); then
        __{0}_values "${{arguments[-1]}}"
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
        names.push_back(posix_quote(command.name));
        text += fmt::format("    {}) {} ;;\n", posix_quote(command.name),
                            declarations(command.options, command.arguments));
    }
    // Appended without fmt::format, so the closing brace is single. For an unknown command the 1
    // makes the main function return with no candidates.
    text += "    *) return 1 ;;\n    esac\n}\n";
    // With no positional arguments the program's declarations end in arguments=() repeats=0, and
    // the first plain word is taken as the command.
    text += fmt::format(MAIN, program, declarations(command_line.options, {}), join(names, " "));
    return text;
}

}  // namespace tessera::cli
