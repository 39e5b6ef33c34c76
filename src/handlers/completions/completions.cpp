/*
 * Writes plain text for shell completion: either a whole script or the names a script offers. Both
 * functions build the full text first and print it with one print_line call, so a failure leaves
 * no partial output.
 */
#include "handlers/completions/completions.hpp"

#include <fmt/format.h>

#include "cli/scripts.hpp"
#include "db/names.hpp"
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
        // The shell is matched exactly and in lower case, so "Bash" ends up here too.
        return util::failure(fmt::format("No completions for the shell '{}'", params.shell));
    }
    if (text.ends_with('\n')) text.pop_back();  // print_line ends it
    return util::print_line(std::move(text));
}

util::Status print_names(const Context& context, const NamesParams& params) {
    // Each list comes from its own reader with the same result type, so one check after the switch
    // handles the failure of whichever ran.
    util::Result<std::vector<std::string>> names;
    switch (params.list) {
        case cli::NameList::Installed:
            names = db::installed_names(context.sysroot);
            break;
        case cli::NameList::Sync:
            names = db::sync_names(context.sysroot, context.use_index);
            break;
        case cli::NameList::Repositories:
            names = db::repository_names(context.sysroot);
            break;
        case cli::NameList::Ignored:
            names = db::ignored_names(context.sysroot);
            break;
    }
    if (!names) return std::unexpected(std::move(names.error()));
    std::string text;
    for (const auto& name : *names) text += name + "\n";
    // An empty list prints nothing at all, where print_line would give a blank line. The return
    // also protects pop_back, which must not be called on an empty string. With the names a and b,
    // the text is "a\nb\n" and loses only its last line break.
    if (text.empty()) return {};
    text.pop_back();  // print_line ends it
    return util::print_line(std::move(text));
}

}  // namespace tessera::handlers::completions
