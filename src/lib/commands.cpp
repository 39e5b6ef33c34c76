/*
 * Builds the table of the program's commands: an entry ties a name and a help line to a function
 * that declares the options and to the handler that takes the filled record. Declaring stores
 * callbacks and references to that record's fields, and CLI11 writes the fields later, while
 * parsing, so the record has to stay in place until the handler has read it. Malformed values,
 * such as a bad number or an unknown mode, end the parse with a usage error. The type names given
 * here also reach the completion scripts through describe_command_line.
 */
#include "lib/commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "handlers/actions/package_actions.hpp"
#include "handlers/cache/package_cache.hpp"
#include "handlers/cache/versions.hpp"
#include "handlers/completions/completions.hpp"
#include "handlers/files/file_search.hpp"
#include "handlers/files/owner.hpp"
#include "handlers/files/verify.hpp"
#include "handlers/ignore/ignore_list.hpp"
#include "handlers/maintenance/config_files.hpp"
#include "handlers/maintenance/history.hpp"
#include "handlers/maintenance/restart_needed.hpp"
#include "handlers/mirrors/backups.hpp"
#include "handlers/mirrors/mirror_list.hpp"
#include "handlers/mirrors/mirror_status.hpp"
#include "handlers/mirrors/test_mirror.hpp"
#include "handlers/news/news.hpp"
#include "handlers/query/check_updates.hpp"
#include "handlers/query/databases.hpp"
#include "handlers/query/list_installed.hpp"
#include "handlers/query/orphans.hpp"
#include "handlers/query/package_info.hpp"
#include "handlers/query/search.hpp"
#include "handlers/schedule/schedule_settings.hpp"
#include "handlers/schedule/scheduled_run.hpp"
#include "handlers/security/advisories.hpp"
#include "lib/command_line.hpp"
#include "util/number.hpp"

namespace tessera::lib {

namespace {

using namespace tessera::handlers;

// Shared by list-installed and search so that the two describe sorting alike. Neither text
// restricts the value: add_text stores whatever word was given.
constexpr const char* SORT_DIR_HELP = "desc for descending, anything else ascending";
constexpr const char* SORT_DIRS = "asc|desc";

// An option whose value is an unsigned decimal from `min` to `max` (digits
// only), handed to `store`; anything else is a usage error.
void add_number(CLI::App& command, const std::string& name, const std::string& description,
                const std::function<void(uint64_t)>& store, uint64_t min = 0,
                uint64_t max = std::numeric_limits<uint64_t>::max(), const char* type = "N") {
    // The value is taken as text so that parse_unsigned_decimal, not CLI11's own number
    // conversion, decides what counts as a number. The lambda copies name, store and the bounds
    // because it runs during parsing, long after this function has returned.
    command
        .add_option_function<std::string>(
            name,
            [name, store, min, max](const std::string& text) {
                auto value = util::parse_unsigned_decimal(text);
                // Both bounds are inclusive. With the --timeout bounds of 1 and 86400, "1" and
                // "86400" pass, while "0", "86401" and "5s" are refused.
                if (!value || *value < min || *value > max) {
                    // A maximum left at its default is no limit worth showing, so the message then
                    // speaks of the form alone; otherwise it gives the range, as in "'0' is not a
                    // number from 1 to 86400".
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

// The help of a number says its default, which is the Params record's own
// (`target` as the command's Params{} holds it when the options are declared).
void add_count(CLI::App& command, const std::string& name, size_t& target,
               const std::string& description) {
    // The default is formatted into the help now, before parsing can overwrite target. The
    // lambda's reference is to the caller's field itself, not to this function's parameter, so it
    // stays valid as long as the Params record does. Zero is accepted, since add_number's minimum
    // is left at 0.
    add_number(command, name, fmt::format("{} (default {})", description, target),
               [&target](uint64_t value) { target = value; });
}

// Declares --timeout for any command that waits on the network. Zero is refused, and the upper
// bound of 86400 seconds is one day, so the value stays small enough for later arithmetic on
// durations.
void add_seconds(CLI::App& command, std::chrono::seconds& target, const std::string& description) {
    add_number(
        command, "--timeout", fmt::format("{} (default {})", description, target.count()),
        [&target](uint64_t value) { target = std::chrono::seconds(value); }, 1, 86'400, "SECONDS");
}

// The word in `what` starts the help of --offset, so it is a capitalised plural: "Hits" gives
// "Hits to skip". The defaults shown for both options come from the command's own record and may
// differ between commands.
void add_paging(CLI::App& command, size_t& offset, size_t& limit, const char* what) {
    add_count(command, "--offset", offset, std::string(what) + " to skip");
    add_count(command, "--limit", limit, "Greatest number in the page");
}

// An option that is not given leaves target without a value, which lets a handler tell "not asked
// for" from any text. The type is documentation for help and completion only; a list such as
// "name|size|reason" does not make other words an error. A name without dashes declares a
// positional, as undo does with its id.
void add_text(CLI::App& command, const std::string& name, std::optional<std::string>& target,
              const std::string& description, const char* type = "TEXT") {
    command
        .add_option_function<std::string>(
            name, [&target](const std::string& text) { target = text; }, description)
        ->type_name(type);
}

// Takes a word instead of being a plain flag because there are three states: true, false and not
// given. set-schedule relies on this, where an absent --enabled keeps the stored value.
void add_flag_word(CLI::App& command, const std::string& name, std::optional<bool>& target,
                   const std::string& description) {
    // `name` is copied into the lambda because the string it refers to may be a temporary made
    // from a literal at the call, gone by the time parsing runs. `target` can be held by
    // reference, as it is a field of the Params record.
    command
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                // The match is exact, so "True", "yes" and "1" are usage errors rather than being
                // read as false by the comparison below.
                if (text != "true" && text != "false") {
                    throw CLI::ValidationError(name, "'" + text + "' is neither true nor false");
                }
                target = text == "true";
            },
            description)
        ->type_name("true|false");
}

// The one positional argument of a command; `type` names what it is in help
// and completions (PACKAGE: an installed package's name).
void add_positional(CLI::App& command, const std::string& name, std::string& target,
                    const std::string& description, const char* type) {
    // CLI11 treats a name without leading dashes as a positional, and required() makes leaving it
    // out a usage error, so the handler can count on the argument having been given.
    command.add_option(name, target, description)->required()->type_name(type);
}

// The declaring step of commands that take no options, so that their entries have the same form as
// the others.
void no_options(CLI::App&, NoParams&) {}

// --url or --file, and --timeout: where a published document comes from.
// `saved` names the document in the saved copy's help when it says it shorter.
void add_document_source(CLI::App& command, feeds::DocumentSource& source,
                         const std::string& document, const std::string& setting,
                         const std::string& saved = "") {
    // Only the field for the option given is set, and source.url stays untouched when the default
    // address is to be used. For the news command the help reads "Address of the news feed
    // (default: TESSERA_NEWS_URL or the official one)".
    auto* url =
        command
            .add_option_function<std::string>(
                "--url", [&source](const std::string& text) { source.url = text; },
                "Address of the " + document + " (default: " + setting + " or the official one)")
            ->type_name("URL");
    auto* file =
        command
            .add_option_function<std::string>(
                "--file", [&source](const std::string& text) { source.file = text; },
                "Read a saved copy of the " + (saved.empty() ? document : saved) + " instead")
            ->type_name("PATH");
    // A document comes from one place, so giving both is a usage error. CLI11 records the
    // exclusion on both options, and the order on the command line makes no difference.
    url->excludes(file);
    add_seconds(command, source.timeout, "Give up after this many seconds");
}

// The package names an action takes, one or more; `type` as for add_positional.
void add_names(CLI::App& command, std::vector<std::string>& target, const std::string& description,
               const char* type) {
    // A vector target makes CLI11 collect every remaining positional, and describe_command_line
    // then marks the argument as repeatable. Because it takes all that is left, any single
    // positional of the same command must be declared before it.
    command.add_option("names", target, description)->required()->type_name(type);
}

// --progress-fd N: a descriptor the caller opened for writing, checked
// before anything starts. Standard input and output are refused: the
// response alone goes to standard output.
void add_progress_fd(CLI::App& command, std::optional<int>& target) {
    // A CLI11 validator returns an empty string to accept the value and a message to refuse it.
    // The steps go from the text to the number to the descriptor's state, each relying on the one
    // before.
    CLI::Validator writable(
        [](std::string& text) -> std::string {
            auto value = util::parse_unsigned_decimal(text);
            // The bound has to be tested before the cast to int: 4294967298 would otherwise become
            // 2 and pass for standard error.
            if (!value || *value > static_cast<uint64_t>(std::numeric_limits<int>::max()))
                return "'" + text + "' is not a file descriptor number";
            int fd = static_cast<int>(*value);
            if (fd <= 1) return "descriptor " + text + " is standard input or output";
            // F_GETFD only asks for the descriptor's flags, so it fails on a number that is not
            // open and changes nothing on one that is.
            if (::fcntl(fd, F_GETFD) == -1) return "descriptor " + text + " is not open";
            int flags = ::fcntl(fd, F_GETFL);
            // The access mode is a small field within the flags, hence the mask. Write-only and
            // read-write descriptors both pass; one opened only for reading is refused now rather
            // than at the first progress line.
            if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
                return "descriptor " + text + " is not open for writing";
            // Of the two strings after the lambda, the first is the validator's description, which
            // CLI11 would append to the type name. Left empty, it keeps the type plain "FD" in
            // help and completion; the second is just the validator's name.
            return "";
        },
        "", "open for writing");
    command
        .add_option_function<std::string>(
            "--progress-fd",
            [&target](const std::string& text) {
                // The optional is dereferenced without a test because CLI11 runs the validator
                // before this callback, so the text is known to parse and to fit an int. Dropping
                // the check below would make this line undefined for bad input.
                target = static_cast<int>(*util::parse_unsigned_decimal(text));
            },
            "Write each step as one JSON line to this open file descriptor while the action "
            "runs")
        ->type_name("FD")
        ->check(writable);
}

}  // namespace

// The lambda's second parameter and the handler's must be the same Params type, since the handler
// reads what the lambda's options filled. A new command needs an entry here, and from it gets its
// parsing, its help and its place in the completion scripts.
std::vector<CommandSpec> commands() {
    return {
        command(
            "list-installed", "List installed packages, filtered, sorted and paged",
            [](CLI::App& c, query::ListInstalledParams& p) {
                add_paging(c, p.offset, p.limit, "Matching packages");
                add_text(c, "--search", p.search,
                         "Case-insensitive text to find in the name or description");
                // Unlike set-schedule's --mode, an unknown word here is no usage error: it is
                // stored as given and, as the help says, filters nothing.
                add_text(c, "--filter", p.filter,
                         "Install reason: explicit or dependency (any other word filters "
                         "nothing)",
                         "explicit|dependency");
                add_text(c, "--repo", p.repo_filter,
                         "A sync repository name, or 'user' for packages no repository holds",
                         "REPO|user");
                add_text(c, "--sort-by", p.sort_by,
                         "name, size or reason (any other word keeps the database order)",
                         "name|size|reason");
                add_text(c, "--sort-dir", p.sort_dir, SORT_DIR_HELP, SORT_DIRS);
            },
            query::list_installed),
        command(
            "check-updates", "List installed packages the sync repositories offer newer",
            [](CLI::App& c, query::CheckUpdatesParams& p) {
                auto* refresh = c.add_flag(
                    "--refresh", p.refresh,
                    "Refresh the scheduled runs' private copy of the sync databases first and "
                    "answer from it (never the system's own databases)");
                auto* refreshed =
                    c.add_flag("--refreshed", p.refreshed,
                               "Answer from the private copy as the last refresh left it, "
                               "without the network");
                // One flag asks for a download and the other for an answer without the network, so
                // together they are refused. With neither, both fields keep the defaults of the
                // record.
                refresh->excludes(refreshed);
            },
            query::check_updates),
        command(
            "local-info", "Every detail of one installed package",
            [](CLI::App& c, query::LocalInfoParams& p) {
                add_positional(c, "name", p.name, "Exact name of an installed package", "PACKAGE");
            },
            query::local_package_info),
        command(
            "sync-info", "Every detail of one package of the sync repositories",
            [](CLI::App& c, query::SyncInfoParams& p) {
                // The type is NAME and not PACKAGE because the package need not be installed, and
                // completion of PACKAGE stands for installed names.
                add_positional(c, "name", p.name,
                               "Exact name of a package of the sync repositories", "NAME");
                add_text(c, "--repo", p.repo, "Only this sync repository (exact name)", "REPO");
            },
            query::sync_package_info),
        command(
            "search", "Search the sync repositories by name and description",
            [](CLI::App& c, query::SearchParams& p) {
                add_positional(c, "query", p.query,
                               "Case-insensitive text to find in names and descriptions", "QUERY");
                add_paging(c, p.offset, p.limit, "Hits");
                // Three answers are possible here: true, false, or no filter at all when the
                // option is left out.
                add_flag_word(c, "--installed", p.installed_filter,
                              "Only installed (true) or only not installed (false) packages");
                add_text(c, "--sort-by", p.sort_by,
                         "name, repository or status (any other word keeps the repository "
                         "order)",
                         "name|repository|status");
                add_text(c, "--sort-dir", p.sort_dir, SORT_DIR_HELP, SORT_DIRS);
            },
            query::search),
        command("orphans", "List packages installed as dependencies that nothing needs", no_options,
                query::list_orphans),
        command("list-ignored", "List the packages on the backend's ignore list", no_options,
                ignore::list_ignored),
        command(
            "ignore", "Put a package on the ignore list",
            [](CLI::App& c, ignore::IgnoreParams& p) {
                add_positional(c, "name", p.name, "Package name to put on the ignore list",
                               "PACKAGE");
            },
            ignore::ignore_package),
        command(
            "unignore", "Take a package off the ignore list",
            [](CLI::App& c, ignore::IgnoreParams& p) {
                // Shares IgnoreParams with ignore but has its own type: what can be taken off is a
                // name already on the list, while ignore offers the installed packages.
                add_positional(c, "name", p.name, "Package name to take off the ignore list",
                               "IGNORED");
            },
            ignore::unignore_package),
        command("get-schedule", "Show the scheduled-run settings and the timer's state", no_options,
                schedule::get_schedule),
        command(
            "set-schedule", "Change the scheduled-run settings and apply them to the timer",
            [](CLI::App& c, schedule::SetScheduleParams& p) {
                add_flag_word(c, "--enabled", p.enabled,
                              "Switch scheduled runs on (true) or off (false)");
                c.add_option_function<std::string>(
                     "--mode",
                     [&p](const std::string& text) {
                         // An unknown word leaves p.mode without a value, which set_schedule would
                         // take as "keep the stored mode". The throw is what stops a misspelt mode
                         // from being silently passed over.
                         p.mode = config::mode_from_name(text);
                         if (!p.mode)
                             throw CLI::ValidationError(
                                 "--mode", "'" + text + "' is neither check nor upgrade");
                     },
                     "What a scheduled run does: check or upgrade")
                    ->type_name("check|upgrade");
                // Any text is accepted at this point; whether it is a calendar event is for
                // set_schedule to decide, before it saves anything.
                add_text(c, "--schedule", p.schedule,
                         "When runs happen, as a systemd calendar event (daily, Mon *-*-* "
                         "03:00)");
                // Uses add_number and not add_count because the field is optional and has no
                // default to show: leaving it out keeps the stored limit, while 0 is a real value
                // that removes the limit.
                add_number(c, "--max-packages",
                           "Most packages an upgrade run may upgrade (0: no limit)",
                           [&p](uint64_t value) { p.max_packages = value; });
            },
            schedule::set_schedule),
        command("scheduled-run", "Do one scheduled run now, as the timer does", no_options,
                schedule::scheduled_run),
        command("last-run", "Show what the last scheduled run did", no_options, schedule::last_run),
        command(
            "mirror-status", "Report the published status of every mirror",
            [](CLI::App& c, mirrors::MirrorStatusParams& p) {
                // The last argument shortens the help of --file to "Read a saved copy of the feed
                // instead", while --url still names the mirror-status feed in full.
                add_document_source(c, p.source, "mirror-status feed", "TESSERA_MIRROR_STATUS_URL",
                                    "feed");
            },
            mirrors::fetch_mirror_status),
        command(
            "test-mirror", "Download one mirror's core.db and report how it went",
            [](CLI::App& c, mirrors::TestMirrorParams& p) {
                add_positional(c, "url", p.url,
                               "A mirror-list address ($repo, $arch) or a mirror's base "
                               "address",
                               "URL");
                // The same option and range as for the published documents, but the field belongs
                // to this command's own record, so its default can differ.
                add_seconds(c, p.timeout, "Give up after this many seconds");
            },
            mirrors::test_single_mirror),
        command("list-mirrors", "List the entries of pacman's mirror list", no_options,
                mirrors::list_mirrors),
        command("save-mirrors", "Replace the mirror list with the JSON entries on standard input",
                no_options, mirrors::save_mirrors),
        command(
            "cleanup-backups", "Remove all but the newest backups of the mirror list",
            [](CLI::App& c, mirrors::CleanupBackupsParams& p) {
                // Zero parses as a valid count here, so whatever it means is settled by the
                // handler, not by the command line.
                add_count(c, "--keep", p.keep, "How many of the newest backups to keep");
            },
            mirrors::cleanup_backups),
        command("list-cache", "List the package archives in pacman's cache", no_options,
                cache::list_cache),
        command(
            "clean-cache", "Remove old package archives from pacman's cache, as paccache -r does",
            [](CLI::App& c, cache::CleanCacheParams& p) {
                add_count(c, "--keep", p.keep,
                          "Newest versions kept of each package and architecture");
                c.add_flag("--uninstalled", p.uninstalled,
                           "Remove every version of packages that are not installed");
                c.add_flag("--dry-run", p.dry_run,
                           "Report what would be removed and remove nothing");
            },
            cache::clean_cache),
        command(
            "news", "Arch's news, newest first, with those that ask for manual intervention",
            [](CLI::App& c, news::NewsParams& p) {
                // Adds --url, --file and --timeout in one go. No shorter name is passed, so "news
                // feed" appears in the help of both --url and --file.
                add_document_source(c, p.source, "news feed", "TESSERA_NEWS_URL");
                add_count(c, "--limit", p.limit, "Most items to list");
            },
            news::news),
        command(
            "advisories", "Installed packages that open security advisories concern",
            [](CLI::App& c, security::AdvisoriesParams& p) {
                // Fills the source that the advisories handler passes on to
                // feeds::check_advisories; without --url or --file the address of the context
                // applies.
                add_document_source(c, p.source, "security tracker's list of advisory groups",
                                    "TESSERA_ADVISORIES_URL");
            },
            security::advisories),
        command("config-files",
                "List the .pacnew, .pacsave and .pacorig files left to merge under /etc and in "
                "the packages' backup lists",
                no_options, maintenance::config_files),
        command(
            "history", "List the transactions of pacman's log, newest first",
            [](CLI::App& c, maintenance::HistoryParams& p) {
                add_paging(c, p.offset, p.limit, "Transactions");
                // The type is PACKAGE for the sake of completion, but the name is not checked, so
                // a package that has since been removed can still be asked for.
                add_text(c, "--package", p.package,
                         "Only the transactions that changed this package, and only its changes",
                         "PACKAGE");
            },
            maintenance::history),
        command("restart-needed",
                "Tell whether the running kernel and running processes still use files an "
                "upgrade replaced",
                no_options, maintenance::restart_needed),
        command(
            "upgrade", "Upgrade the whole system now, by the rules of the scheduled upgrade",
            [](CLI::App& c, actions::UpgradeParams& p) {
                c.add_flag("--dry-run", p.dry_run,
                           "Show what the upgrade would do, on a private refresh of the sync "
                           "databases, and change nothing");
                // The field stays empty without the option, so a handler can tell that no progress
                // is wanted. The same helper serves the other actions that offer --progress-fd.
                add_progress_fd(c, p.progress_fd);
            },
            actions::upgrade_system),
        command(
            "install", "Install packages from the sync databases as they are",
            [](CLI::App& c, actions::InstallParams& p) {
                // Typed NAME since these come from the sync repositories and may be providers or
                // groups; remove, below, uses PACKAGE because it works on what is installed.
                add_names(c, p.names, "Packages, providers or groups of the sync repositories",
                          "NAME");
                c.add_flag("--dry-run", p.dry_run,
                           "Show what the installation would do and change nothing");
                c.add_flag("--as-deps", p.as_deps,
                           "Install them as dependencies (pacman --asdeps)");
                add_progress_fd(c, p.progress_fd);
            },
            actions::install_packages),
        command(
            "remove", "Remove installed packages",
            [](CLI::App& c, actions::RemoveParams& p) {
                add_names(c, p.names, "Installed packages or groups to remove", "PACKAGE");
                c.add_flag("--dry-run", p.dry_run,
                           "Show what the removal would do and change nothing");
                c.add_flag("--recursive", p.recursive,
                           "Also remove the dependencies nothing else needs (pacman -s)");
                add_progress_fd(c, p.progress_fd);
            },
            actions::remove_packages),
        command(
            "versions", "List the versions of a package the package cache can go back or on to",
            [](CLI::App& c, cache::VersionsParams& p) {
                add_positional(c, "name", p.name, "Exact package name", "NAME");
            },
            cache::versions),
        command(
            "downgrade", "Install cached versions of packages, in one transaction",
            [](CLI::App& c, actions::DowngradeParams& p) {
                // Each target is kept as one string, for example "foo=1.2-1". Nothing here checks
                // for the equals sign or splits the text, so that is left to the handler.
                add_names(c, p.targets, "NAME=VERSION of an archive in the package cache",
                          "NAME=VERSION");
                c.add_flag("--dry-run", p.dry_run,
                           "Show what the downgrade would do and change nothing");
                c.add_flag("--hold", p.hold,
                           "Put each package on the ignore list afterwards, so that upgrade "
                           "leaves it");
                add_progress_fd(c, p.progress_fd);
            },
            actions::downgrade_packages),
        command(
            "undo", "Roll back one transaction of history (by default the newest)",
            [](CLI::App& c, actions::UndoParams& p) {
                // The name has no dashes, so this is a positional, and add_text does not mark it
                // required. A bare "undo" therefore leaves p.id without a value, which stands for
                // the newest transaction.
                add_text(c, "id", p.id, "The transaction's id, as history gives it", "ID");
                c.add_flag("--dry-run", p.dry_run,
                           "Show what the undo would do and change nothing");
                add_progress_fd(c, p.progress_fd);
            },
            actions::undo_transaction),
        command(
            "set-reason", "Mark installed packages as installed explicitly or as dependencies",
            [](CLI::App& c, actions::SetReasonParams& p) {
                // Has to be declared before the names: CLI11 fills positionals in the order of
                // declaration, and the names take everything left. "set-reason explicit foo bar"
                // gives the reason "explicit" and the names foo and bar; the other way round, the
                // names would take "explicit" too.
                c.add_option_function<std::string>(
                     "reason",
                     [&p](const std::string& text) {
                         // Exact words only, so a reason in the wrong place, as in "set-reason foo
                         // explicit", ends in a usage error about foo instead of a change to a
                         // package.
                         if (text != "explicit" && text != "dependency")
                             throw CLI::ValidationError(
                                 "reason", "'" + text + "' is neither explicit nor dependency");
                         p.reason = text;
                     },
                     "The install reason to give them")
                    ->required()
                    ->type_name("explicit|dependency");
                add_names(c, p.names, "Installed packages", "PACKAGE");
                c.add_flag("--dry-run", p.dry_run, "Show what would change and change nothing");
            },
            actions::set_reason),
        command(
            "completions", "Print the completion script of a shell (bash, zsh or fish)",
            [](CLI::App& c, completions::CompletionsParams& p) {
                c.add_option_function<std::string>(
                     "shell",
                     [&p](const std::string& text) {
                         // The accepted words are split out of the same constant that serves as
                         // the type name, so the check, the help and the completion cannot drift
                         // apart. The message below spells the shells out and has to be changed by
                         // hand along with the constant.
                         if (std::ranges::count(cli::value_words(completions::SHELLS), text) == 0)
                             throw CLI::ValidationError("shell",
                                                        "'" + text + "' is not bash, zsh or fish");
                         p.shell = text;
                     },
                     "The shell whose script to print")
                    ->required()
                    ->type_name(completions::SHELLS);
                // The scripts cover every command, and only after parsing
                // has the program declared them all.
                c.callback([&c, &p] { p.command_line = describe_command_line(*c.get_parent()); });
            },
            completions::print_completions),
        command("databases",
                "Report each sync database: pacman's own and the scheduled runs' private copy",
                no_options, query::databases),
        command(
            "names",
            "Print the names the completion scripts offer, one a line: installed or sync "
            "packages, repositories, or the ignore list",
            [](CLI::App& c, completions::NamesParams& p) {
                c.add_option_function<std::string>(
                     "list",
                     [&p](const std::string& text) {
                         // name_list does the lookup and gives no value for an unknown word. The
                         // record thus holds the parsed list rather than its text, and print_names
                         // has no spelling to check.
                         auto list = cli::name_list(text);
                         if (!list)
                             throw CLI::ValidationError(
                                 "list",
                                 "'" + text + "' is not installed, sync, repositories or ignored");
                         p.list = *list;
                     },
                     "Which names")
                    ->required()
                    ->type_name(cli::NAME_LISTS);
            },
            completions::print_names),
        command(
            "owner", "Which installed package owns each path, as pacman -Qo finds it",
            [](CLI::App& c, files::OwnerParams& p) {
                // CLI11 runs the check on each path separately, so one relative path among several
                // is enough to refuse the whole command.
                c.add_option("paths", p.paths, "Absolute paths (under the sysroot)")
                    ->required()
                    ->type_name("PATH")
                    ->check(CLI::Validator(
                        [](std::string& text) -> std::string {
                            // Only the first character is looked at; a path that does not exist
                            // passes. "usr/bin/ls" is refused instead of being resolved against
                            // the current directory, which would have no clear meaning under
                            // another sysroot.
                            if (!text.starts_with('/'))
                                return "'" + text + "' is not an absolute path";
                            return "";
                        },
                        "", "absolute"));
            },
            files::owner),
        command(
            "files", "The files an installed package owns, as pacman -Ql lists them",
            [](CLI::App& c, files::FilesParams& p) {
                add_positional(c, "name", p.name, "Exact name of an installed package", "PACKAGE");
                add_paging(c, p.offset, p.limit, "Files");
            },
            files::package_files),
        command(
            "file-search",
            "The sync packages that hold a file, as pacman -F finds them (-Fx with --regex)",
            [](CLI::App& c, files::FileSearchParams& p) {
                add_positional(c, "text", p.text, "A file name, or a path when it holds a '/'",
                               "TEXT");
                // Changes how the positional is read and not which options apply, so paging works
                // the same with and without it.
                c.add_flag("--regex", p.regex,
                           "TEXT is an extended regular expression (case-insensitive)");
                add_paging(c, p.offset, p.limit, "Packages");
            },
            files::file_search),
        command("refresh-files",
                "Download the repositories' file lists (pacman -Fy); nothing an upgrade uses "
                "changes",
                no_options, files::refresh_files),
        command(
            "verify", "Check installed files against the local database, as pacman -Qk (-Qkk)",
            [](CLI::App& c, files::VerifyParams& p) {
                // Declared directly and not through add_names, which would make it required. With
                // no names the vector stays empty, and that stands for every installed package.
                c.add_option("names", p.names, "Installed packages (default: all)")
                    ->type_name("PACKAGE");
                c.add_flag("--full", p.full,
                           "Also check type, permissions, owner, size, time, checksums and "
                           "link targets against each package's mtree (pacman -Qkk)");
            },
            files::verify),
    };
}

}  // namespace tessera::lib
