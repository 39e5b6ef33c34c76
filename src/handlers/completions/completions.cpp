#include "handlers/completions/completions.hpp"

#include <fmt/format.h>

#include "cli/scripts.hpp"
#include "util/output.hpp"

namespace tessera::handlers::completions {

util::Status print_completions(const Context&, const CompletionsParams& params) {
    std::string text;
    if (params.shell == "bash") {
        text = cli::bash_script(params.command_line);
    } else if (params.shell == "zsh") {
        text = cli::zsh_script(params.command_line);
    } else if (params.shell == "fish") {
        text = cli::fish_script(params.command_line);
    } else {
        return util::failure(fmt::format("No completions for the shell '{}'", params.shell));
    }
    if (text.ends_with('\n')) text.pop_back();  // print_line ends it
    return util::print_line(std::move(text));
}

}  // namespace tessera::handlers::completions
