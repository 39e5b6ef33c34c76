#include "lib/commands.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "handlers/mod.hpp"
#include "util/file.hpp"
#include "util/number.hpp"

namespace tessera::lib {

namespace {

constexpr const char* kSortDirHelp = "desc for descending, anything else ascending";

// An option whose value is an unsigned decimal from `min` to `max` (digits
// only), handed to `store`; anything else is a usage error.
void add_number(CLI::App& command, const std::string& name, const std::string& description,
                std::function<void(uint64_t)> store, uint64_t min = 0,
                uint64_t max = std::numeric_limits<uint64_t>::max(), const char* type = "N") {
    command
        .add_option_function<std::string>(
            name,
            [name, store, min, max](const std::string& text) {
                auto value = util::parse_unsigned_decimal(text);
                if (!value || *value < min || *value > max) {
                    throw CLI::ValidationError(
                        name, max == std::numeric_limits<uint64_t>::max()
                                  ? "'" + text + "' is not an unsigned decimal number"
                                  : "'" + text + "' is not a number from " + std::to_string(min) +
                                        " to " + std::to_string(max));
                }
                store(*value);
            },
            description)
        ->type_name(type);
}

void add_count(CLI::App& command, const std::string& name, size_t& target,
               const std::string& description) {
    add_number(command, name, description, [&target](uint64_t value) { target = value; });
}

void add_seconds(CLI::App& command, std::chrono::seconds& target, const std::string& description) {
    add_number(
        command, "--timeout", description,
        [&target](uint64_t value) { target = std::chrono::seconds(value); }, 1, 86'400, "SECONDS");
}

void add_paging(CLI::App& command, size_t& offset, size_t& limit, const char* what) {
    add_count(command, "--offset", offset, std::string(what) + " to skip (default 0)");
    add_count(command, "--limit", limit, "Greatest number in the page (default 50)");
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

// A command whose handler takes nothing but the sysroot.
template <util::Status (*Handler)(const util::Sysroot&)>
void bind_sysroot_only(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback(
        [&globals, &action] { action = [&globals] { return Handler(globals.sysroot); }; });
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
    add_paging(command, params->offset, params->limit, "Matching packages");
    add_text(command, "--search", params->search,
             "Case-insensitive text to find in the name or description");
    add_text(command, "--filter", params->filter,
             "Install reason: explicit or dependency (any other word filters nothing)");
    add_text(command, "--repo", params->repo_filter,
             "A sync repository name, or 'user' for packages no repository holds");
    add_text(command, "--sort-by", params->sort_by,
             "name, size or reason (any other word keeps the database order)");
    add_text(command, "--sort-dir", params->sort_dir, kSortDirHelp);
    on_parsed(command, globals, action, params, handlers::query::list_installed);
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
    add_paging(command, params->offset, params->limit, "Hits");
    add_flag_word(command, "--installed", params->installed_filter,
                  "Only installed (true) or only not installed (false) packages");
    add_text(command, "--sort-by", params->sort_by,
             "name, repository or status (any other word keeps the repository order)");
    add_text(command, "--sort-dir", params->sort_dir, kSortDirHelp);
    on_parsed(command, globals, action, params, handlers::query::search);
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
    add_number(command, "--max-packages", "Most packages an upgrade run may upgrade (0: no limit)",
               [change](uint64_t value) { change->max_packages = value; });
    command.callback([&globals, &action, change] {
        action = [&globals, change] {
            return handlers::config::set_schedule(globals.sysroot, globals.systemd, *change);
        };
    });
}

void bind_mirror_status(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto source = std::make_shared<handlers::mirrors::FeedSource>();
    auto* url = command
                    .add_option_function<std::string>(
                        "--url", [source](const std::string& text) { source->url = text; },
                        "Address of the mirror-status feed (default: TESSERA_MIRROR_STATUS_URL or "
                        "the official one)")
                    ->type_name("URL");
    auto* file = command
                     .add_option_function<std::string>(
                         "--file", [source](const std::string& text) { source->file = text; },
                         "Read a saved copy of the feed instead")
                     ->type_name("PATH");
    url->excludes(file);
    add_seconds(command, source->timeout, "Give up after this many seconds (default 30)");
    command.callback([&globals, &action, source] {
        action = [&globals, source] {
            return handlers::mirrors::fetch_mirror_status(*source, globals.mirror_status_url);
        };
    });
}

struct TestMirrorParams {
    std::string url;
    std::chrono::seconds timeout{10};
};

void bind_test_mirror(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto params = std::make_shared<TestMirrorParams>();
    command
        .add_option("url", params->url,
                    "A mirror-list address ($repo, $arch) or a mirror's base address")
        ->required()
        ->type_name("URL");
    add_seconds(command, params->timeout, "Give up after this many seconds (default 10)");
    on_parsed(command, globals, action, params,
              [](const util::Sysroot& sysroot, const TestMirrorParams& p) {
                  return handlers::mirrors::test_single_mirror(sysroot, p.url, p.timeout);
              });
}

void bind_save_mirrors(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback([&globals, &action] {
        action = [&globals]() -> util::Status {
            auto input = util::read_standard_input(16u << 20);
            if (!input) return std::unexpected(std::move(input.error()));
            return handlers::mirrors::save_mirrors(globals.sysroot, *input);
        };
    });
}

void bind_cleanup_backups(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto keep = std::make_shared<size_t>(3);
    add_count(command, "--keep", *keep, "How many of the newest backups to keep (default 3)");
    on_parsed(command, globals, action, keep, handlers::mirrors::cleanup_backups);
}

void bind_clean_cache(CLI::App& command, const GlobalOptions& globals, Action& action) {
    auto params = std::make_shared<handlers::cache::CleanParams>();
    add_count(command, "--keep", params->keep,
              "Newest versions kept of each package and architecture (default 3)");
    command.add_flag("--uninstalled", params->uninstalled,
                     "Remove every version of packages that are not installed");
    command.add_flag("--dry-run", params->dry_run,
                     "Report what would be removed and remove nothing");
    on_parsed(command, globals, action, params, handlers::cache::clean_cache);
}

void bind_scheduled_run(CLI::App& command, const GlobalOptions& globals, Action& action) {
    command.callback([&globals, &action] {
        action = [&globals] {
            return handlers::config::scheduled_run(globals.sysroot, globals.pacman);
        };
    });
}

constexpr CommandSpec kCommands[] = {
    {"list-installed", "List installed packages, filtered, sorted and paged", bind_list_installed},
    {"check-updates", "List installed packages the sync repositories offer newer",
     bind_sysroot_only<handlers::query::check_updates>},
    {"local-info", "Every detail of one installed package", bind_local_info},
    {"sync-info", "Every detail of one package of the sync repositories", bind_sync_info},
    {"search", "Search the sync repositories by name and description", bind_search},
    {"orphans", "List packages installed as dependencies that nothing needs",
     bind_sysroot_only<handlers::query::list_orphans>},
    {"list-ignored", "List the packages on the backend's ignore list",
     bind_sysroot_only<handlers::config::list_ignored>},
    {"ignore", "Put a package on the ignore list", bind_ignore},
    {"unignore", "Take a package off the ignore list", bind_unignore},
    {"get-schedule", "Show the scheduled-run settings and the timer's state", bind_get_schedule},
    {"set-schedule", "Change the scheduled-run settings and apply them to the timer",
     bind_set_schedule},
    {"scheduled-run", "Do one scheduled run now, as the timer does", bind_scheduled_run},
    {"last-run", "Show what the last scheduled run did",
     bind_sysroot_only<handlers::config::last_run>},
    {"mirror-status", "Report the published status of every mirror", bind_mirror_status},
    {"test-mirror", "Download one mirror's core.db and report how it went", bind_test_mirror},
    {"list-mirrors", "List the entries of pacman's mirror list",
     bind_sysroot_only<handlers::mirrors::list_mirrors>},
    {"save-mirrors", "Replace the mirror list with the JSON entries on standard input",
     bind_save_mirrors},
    {"cleanup-backups", "Remove all but the newest backups of the mirror list",
     bind_cleanup_backups},
    {"list-cache", "List the package archives in pacman's cache",
     bind_sysroot_only<handlers::cache::list_cache>},
    {"clean-cache", "Remove old package archives from pacman's cache, as paccache -r does",
     bind_clean_cache},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace tessera::lib
