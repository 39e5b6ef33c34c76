#include "lib/commands.hpp"

#include <memory>
#include <string>

#include "handlers/mod.hpp"
#include "util/number.hpp"

namespace tessera::lib {

namespace {

void add_count(CLI::App& command, const std::string& name, size_t& target,
               const std::string& description) {
    command
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                auto value = util::parse_unsigned_decimal(text);
                if (!value) {
                    throw CLI::ValidationError(name,
                                               "'" + text + "' is not an unsigned decimal number");
                }
                target = *value;
            },
            description)
        ->type_name("N");
}

void add_optional_count(CLI::App& command, const std::string& name, std::optional<uint64_t>& target,
                        const std::string& description) {
    command
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                target = util::parse_unsigned_decimal(text);
                if (!target) {
                    throw CLI::ValidationError(name,
                                               "'" + text + "' is not an unsigned decimal number");
                }
            },
            description)
        ->type_name("N");
}

void add_text(CLI::App& command, const std::string& name, std::optional<std::string>& target,
              const std::string& description) {
    command
        .add_option_function<std::string>(
            name, [&target](const std::string& text) { target = text; }, description)
        ->type_name("TEXT");
}

void add_flag_word(CLI::App& command, const std::string& name, std::optional<bool>& target,
                   const std::string& description) {
    command
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                if (text != "true" && text != "false") {
                    throw CLI::ValidationError(name, "'" + text + "' is neither true nor false");
                }
                target = text == "true";
            },
            description)
        ->type_name("true|false");
}

void add_name(CLI::App& command, std::string& target, const std::string& description) {
    command.add_option("name", target, description)->required()->type_name("NAME");
}

// Sets `action` to call the handler once the command line is parsed.
template <class Params, class Call>
void on_parsed(CLI::App& command, const GlobalOptions& globals, Action& action,
               std::shared_ptr<Params> params, Call call) {
    command.callback([&globals, &action, params, call] {
        action = [&globals, params, call] { return call(globals.sysroot, *params); };
    });
}

void bind_list_installed(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto params = std::make_shared<handlers::query::ListInstalledParams>();
    add_count(command, "--offset", params->offset, "Matching packages to skip (default 0)");
    add_count(command, "--limit", params->limit,
              "Greatest number of packages in the page (default 50)");
    add_text(command, "--search", params->search,
             "Case-insensitive text to find in the name or description");
    add_text(command, "--filter", params->filter,
             "Install reason: explicit or dependency (any other word filters nothing)");
    add_text(command, "--repo", params->repo_filter,
             "A sync repository name, or 'user' for packages no repository holds");
    add_text(command, "--sort-by", params->sort_by,
             "name, size or reason (any other word keeps the database order)");
    add_text(command, "--sort-dir", params->sort_dir,
             "desc for descending, anything else ascending");
    on_parsed(command, globals, action, params, handlers::query::list_installed);
}

void bind_check_updates(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback([&globals, &action] {
        action = [&globals] { return handlers::query::check_updates(globals.sysroot); };
    });
}

void bind_local_info(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto name = std::make_shared<std::string>();
    add_name(command, *name, "Exact name of an installed package");
    on_parsed(command, globals, action, name, handlers::query::local_package_info);
}

struct SyncInfoParams {
    std::string name;
    std::optional<std::string> repo;
};

void bind_sync_info(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto params = std::make_shared<SyncInfoParams>();
    add_name(command, params->name, "Exact name of a package of the sync repositories");
    add_text(command, "--repo", params->repo, "Only this sync repository (exact name)");
    on_parsed(command, globals, action, params,
              [](const util::Sysroot& sysroot, const SyncInfoParams& p) {
                  return handlers::query::sync_package_info(sysroot, p.name, p.repo);
              });
}

void bind_search(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto params = std::make_shared<handlers::query::SearchParams>();
    command
        .add_option("query", params->query,
                    "Case-insensitive text to find in names and descriptions")
        ->required()
        ->type_name("QUERY");
    add_count(command, "--offset", params->offset, "Hits to skip (default 0)");
    add_count(command, "--limit", params->limit,
              "Greatest number of hits in the page (default 50)");
    add_flag_word(command, "--installed", params->installed_filter,
                  "Only installed (true) or only not installed (false) packages");
    add_text(command, "--sort-by", params->sort_by,
             "name, repository or status (any other word keeps the repository order)");
    add_text(command, "--sort-dir", params->sort_dir,
             "desc for descending, anything else ascending");
    on_parsed(command, globals, action, params, handlers::query::search);
}

void bind_orphans(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback([&globals, &action] {
        action = [&globals] { return handlers::query::list_orphans(globals.sysroot); };
    });
}

void bind_list_ignored(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback([&globals, &action] {
        action = [&globals] { return handlers::config::list_ignored(globals.sysroot); };
    });
}

void bind_ignore(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto name = std::make_shared<std::string>();
    add_name(command, *name, "Package name to put on the ignore list");
    on_parsed(command, globals, action, name, handlers::config::ignore_package);
}

void bind_unignore(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto name = std::make_shared<std::string>();
    add_name(command, *name, "Package name to take off the ignore list");
    on_parsed(command, globals, action, name, handlers::config::unignore_package);
}

void bind_get_schedule(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback([&globals, &action] {
        action = [&globals] {
            return handlers::config::get_schedule(globals.sysroot, globals.systemd);
        };
    });
}

void bind_set_schedule(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto change = std::make_shared<handlers::config::ScheduleChange>();
    add_flag_word(command, "--enabled", change->enabled,
                  "Switch scheduled runs on (true) or off (false)");
    command
        .add_option_function<std::string>(
            "--mode",
            [change](const std::string& text) {
                change->mode = config::mode_from_name(text);
                if (!change->mode)
                    throw CLI::ValidationError("--mode",
                                               "'" + text + "' is neither check nor upgrade");
            },
            "What a scheduled run does: check or upgrade")
        ->type_name("check|upgrade");
    add_text(command, "--schedule", change->schedule,
             "When runs happen, as a systemd calendar event (daily, Mon *-*-* 03:00)");
    add_optional_count(command, "--max-packages", change->max_packages,
                       "Most packages an upgrade run may upgrade (0: no limit)");
    command.callback([&globals, &action, change] {
        action = [&globals, change] {
            return handlers::config::set_schedule(globals.sysroot, globals.systemd, *change);
        };
    });
}

constexpr CommandSpec kCommands[] = {
    {"list-installed", "List installed packages, filtered, sorted and paged", bind_list_installed},
    {"check-updates", "List installed packages the sync repositories offer newer",
     bind_check_updates},
    {"local-info", "Every detail of one installed package", bind_local_info},
    {"sync-info", "Every detail of one package of the sync repositories", bind_sync_info},
    {"search", "Search the sync repositories by name and description", bind_search},
    {"orphans", "List packages installed as dependencies that nothing needs", bind_orphans},
    {"list-ignored", "List the packages on the backend's ignore list", bind_list_ignored},
    {"ignore", "Put a package on the ignore list", bind_ignore},
    {"unignore", "Take a package off the ignore list", bind_unignore},
    {"get-schedule", "Show the scheduled-run settings and the timer's state", bind_get_schedule},
    {"set-schedule", "Change the scheduled-run settings and apply them to the timer",
     bind_set_schedule},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace tessera::lib
