#include "lib/commands.hpp"

#include <memory>
#include <string>

#include "handlers/mod.hpp"
#include "util/number.hpp"

namespace tessera::lib {

namespace {

void add_count(CLI::App& command, const std::string& name, size_t& target,
               const std::string& description) {
    command.add_option_function<std::string>(
        name,
        [&target, name](const std::string& text) {
            auto value = util::parse_unsigned_decimal(text);
            if (!value) {
                throw CLI::ValidationError(name, "'" + text + "' is not an unsigned decimal number");
            }
            target = *value;
        },
        description)
        ->type_name("N");
}

void add_text(CLI::App& command, const std::string& name, std::optional<std::string>& target,
              const std::string& description) {
    command.add_option_function<std::string>(
        name, [&target](const std::string& text) { target = text; }, description)
        ->type_name("TEXT");
}

void bind_list_installed(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto params = std::make_shared<handlers::query::ListInstalledParams>();
    add_count(command, "--offset", params->offset, "Matching packages to skip (default 0)");
    add_count(command, "--limit", params->limit, "Greatest number of packages in the page (default 50)");
    add_text(command, "--search", params->search,
             "Case-insensitive text to find in the name or description");
    add_text(command, "--filter", params->filter,
             "Install reason: explicit or dependency (any other word filters nothing)");
    add_text(command, "--repo", params->repo_filter,
             "A sync repository name, or 'user' for packages no repository holds");
    add_text(command, "--sort-by", params->sort_by,
             "name, size or reason (any other word keeps the database order)");
    add_text(command, "--sort-dir", params->sort_dir, "desc for descending, anything else ascending");
    command.callback([&globals, &action, params] {
        action = [&globals, params] {
            return handlers::query::list_installed(globals.sysroot, *params);
        };
    });
}

constexpr CommandSpec kCommands[] = {
    {"list-installed", "List installed packages, filtered, sorted and paged", bind_list_installed},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace tessera::lib
