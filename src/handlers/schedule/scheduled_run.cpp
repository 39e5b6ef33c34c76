#include "handlers/schedule/scheduled_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "handlers/news/news_check.hpp"
#include "handlers/query/check_updates.hpp"
#include "handlers/respond.hpp"
#include "models/scheduled_run.hpp"
#include "models/scheduled_run_decode.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"
#include "util/lock.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace tessera::handlers::schedule {

namespace {

using models::ScheduledRunResponse;

constexpr const char* LAST_RUN_NAME = "last-run.json";
// The record holds the pending upgrades (a few hundred bytes each) and the
// tail of pacman's output.
constexpr size_t LAST_RUN_LIMIT = 16u << 20;

// STATE_DIR, made when missing; none of its parts below /var/lib may be a
// link, so that nothing the backend writes there can be redirected.
util::Result<util::Fd> open_state_dir(const util::Sysroot& sysroot, std::string_view below = "") {
    std::string dir = util::under(sysroot, STATE_DIR);
    return util::open_own_dir(sysroot, "/var/lib", "tessera/" + std::string(below),
                              fmt::format("Failed to create state directory {}", dir));
}

util::Status save_record(const util::Sysroot& sysroot, const ScheduledRunResponse& record) {
    std::string path = util::under(sysroot, LAST_RUN_PATH);
    TRY_ASSIGN(util::Fd dir, open_state_dir(sysroot));
    TRY_ASSIGN(std::string text, models::to_json_text(record));
    if (auto replaced = util::replace_file_at(dir.get(), LAST_RUN_NAME, text + "\n"); !replaced) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to write last run record to {}", path),
                             std::move(replaced.error())));
    }
    return {};
}

// A private database directory, as checkupdates makes one: its own sync
// databases and a link named "local" to the system's local database, the
// one link the backend makes itself, checked on every run.
util::Result<std::string> prepare_check_db(const util::Sysroot& sysroot,
                                           const alpm::PacmanConf& conf) {
    std::string dir = util::under(sysroot, CHECK_DB_PATH);
    std::string failure = fmt::format("Failed to prepare the private database directory {}", dir);
    auto fail = [&](util::Error cause) {
        return std::unexpected(util::make_error(failure, std::move(cause)));
    };
    TRY_ASSIGN(util::Fd sync, open_state_dir(sysroot, "checkdb/sync"));
    TRY_ASSIGN(util::Fd checkdb, open_state_dir(sysroot, "checkdb"));
    auto system_db = util::resolve_in_root(sysroot, *conf.db_path + "/");
    if (!system_db) return fail(system_db.error());
    std::string target = *system_db + "local";
    std::string current(4096, '\0');
    ssize_t n = ::readlinkat(checkdb.get(), "local", current.data(), current.size());
    if (n < 0 || current.substr(0, static_cast<size_t>(n)) != target) {
        if (n >= 0 || errno == EINVAL) {
            // A link elsewhere, or a file: replaced; a directory is refused.
            if (::unlinkat(checkdb.get(), "local", 0) != 0) return fail(util::errno_error(errno));
        } else if (errno != ENOENT) {
            return fail(util::errno_error(errno));
        }
        if (::symlinkat(target.c_str(), checkdb.get(), "local") != 0)
            return fail(util::errno_error(errno));
    }
    auto resolved = util::resolve_in_root(sysroot, std::string(CHECK_DB_PATH) + "/");
    if (!resolved) return fail(resolved.error());
    return *resolved;
}

// Refreshes the private copies of the sync databases and reports the
// pending upgrades on them; the system's databases are never written.
util::Status refresh_and_check(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                               const std::vector<std::string>& ignored, bool use_index,
                               ScheduledRunResponse& record) {
    TRY_ASSIGN(std::string dir, prepare_check_db(sysroot, conf));
    TRY_ASSIGN(
        alpm::Handle handle,
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Register, .db_path = dir}));
    for (const auto& name : ignored) alpm_option_add_ignorepkg(handle.get(), name.c_str());
    if (alpm_db_update(handle.get(), const_cast<alpm_list_t*>(alpm_get_syncdbs(handle.get())), 0) <
        0) {
        return std::unexpected(util::make_error("Failed to refresh the sync databases",
                                                std::string(alpm::last_error(handle))));
    }
    // The private databases have indexes of their own, keyed the same way.
    db::SyncRepos repos(handle, sysroot, {.use_index = use_index, .directory = "tessera/checkdb"});
    auto pending = query::pending_updates(handle, repos);
    record.updates = std::move(pending.updates);
    record.warnings = std::move(pending.warnings);
    for (const auto& update : record.updates) {
        // The backend's names, IgnorePkg and IgnoreGroup, as pacman matches them.
        auto found = repos.find_first(update.name);
        if (found && db::should_ignore(handle, found->second))
            record.held_back.push_back(update.name);
    }
    return {};
}

std::map<std::string, std::string> installed_versions(const util::Sysroot& sysroot,
                                                      const alpm::PacmanConf& conf) {
    std::map<std::string, std::string> versions;
    auto handle =
        alpm::get_handle(sysroot, conf, {.sync_dbs = alpm::SyncDbs::Skip, .db_path = std::nullopt});
    if (!handle) return versions;
    for (alpm_pkg_t* pkg :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle->local_db()))) {
        versions.emplace(alpm_pkg_get_name(pkg), alpm_pkg_get_version(pkg));
    }
    return versions;
}

std::string tail_lines(const std::string& text, size_t lines) {
    size_t pos = text.size();
    if (pos > 0 && text.back() == '\n') --pos;
    for (size_t n = 0; n < lines && pos != std::string::npos && pos > 0; ++n)
        pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

util::Status upgrade(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                     const std::string& pacman, const std::vector<std::string>& ignored,
                     ScheduledRunResponse& record) {
    std::string lock = alpm::pacman_lock_path(sysroot, conf);
    if (::access(lock.c_str(), F_OK) == 0) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to upgrade: pacman's lock file {} exists", lock),
                             "pacman may be running; nothing was changed"));
    }
    // A fixed argument vector and no shell: the names are passed as they are.
    std::vector<std::string> argv{pacman, "-Syu", "--noconfirm", "--noprogressbar"};
    for (const auto& name : ignored) {
        argv.push_back("--ignore");
        argv.push_back(name);
    }
    if (sysroot.dir != "/") {
        argv.push_back("--sysroot");
        argv.push_back(sysroot.dir);
    }
    auto before = installed_versions(sysroot, conf);
    // SIGINT is the signal pacman stops at safely, between two packages.
    TRY_ASSIGN(auto ran,
               util::run_program(argv, {.timeout = std::chrono::hours(6), .death_signal = SIGINT}));
    record.pacman_exit_status = ran.exit_code;
    for (const auto& [name, version] : installed_versions(sysroot, conf)) {
        auto old = before.find(name);
        if (old == before.end())
            record.upgraded.push_back({name, std::nullopt, version});
        else if (old->second != version)
            record.upgraded.push_back({name, old->second, version});
    }
    if (ran.exit_code != 0) {
        record.pacman_output = tail_lines(ran.out + ran.err, 20);
        return std::unexpected(
            util::make_error(fmt::format("pacman -Syu failed with exit status {}", ran.exit_code),
                             tail_lines(ran.err.empty() ? ran.out : ran.err, 1)));
    }
    return {};
}

}  // namespace

util::Status scheduled_run(const Context& context, const NoParams&) {
    const util::Sysroot& sysroot = context.sysroot;
    TRY_ASSIGN(util::Fd state, open_state_dir(sysroot));
    std::string lock_path = util::under(sysroot, STATE_DIR) + "/scheduled-run.lock";
    util::Fd lock(::openat(state.get(), "scheduled-run.lock",
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!lock)
        return std::unexpected(
            util::system_error(fmt::format("Failed to open {}", lock_path), errno));
    if (auto locked = util::lock_file(lock.get(), util::LockKind::Exclusive, {}); !locked) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to start a scheduled run: another run holds {}", lock_path),
            std::move(locked.error())));
    }

    ScheduledRunResponse record;
    record.started = util::iso_utc_now();
    auto finish = [&](util::Status outcome) -> util::Status {
        record.finished = util::iso_utc_now();
        if (!outcome) {
            record.status = "failed";
            record.error = util::one_line(outcome.error());
        }
        TRY(save_record(sysroot, record));
        if (!outcome) return outcome;
        return respond(record);
    };

    auto stored = config::AppConfig::load(sysroot);
    if (!stored) return finish(std::unexpected(stored.error()));
    const auto& schedule = stored->schedule;
    if (!schedule.enabled) {
        // A timer started by hand must not touch a system whose owner
        // switched the runs off.
        record.status = "disabled";
        return finish({});
    }
    record.mode = std::string(config::mode_name(schedule.mode));
    auto conf = alpm::read_pacman_conf(sysroot);
    if (!conf) return finish(std::unexpected(conf.error()));
    // First the news, against the log as the last upgrade left it.
    auto read_news = news::check_news(context, *conf);
    record.news = std::move(read_news.notices);
    if (auto checked =
            refresh_and_check(sysroot, *conf, stored->ignored_packages, context.use_index, record);
        !checked) {
        return finish(checked);
    }
    record.warnings.insert(record.warnings.end(), read_news.warnings.begin(),
                           read_news.warnings.end());
    if (schedule.mode == config::ScheduleMode::Check) {
        record.status = "checked";
        return finish({});
    }
    if (!record.news.empty()) {
        // As an administrator would: read the news, do the manual step, then
        // upgrade by hand; the next run after that goes on.
        record.status = "held_for_news";
        record.error = fmt::format(
            "{} news item(s) ask for manual intervention before this upgrade; nothing was "
            "installed",
            record.news.size());
        return finish({});
    }
    uint64_t to_upgrade = record.updates.size() - record.held_back.size();
    if (schedule.max_packages != 0 && to_upgrade > schedule.max_packages) {
        // Arch does not support partial upgrades: the limit stops the run,
        // it never cuts the list.
        record.status = "limit_exceeded";
        record.error = fmt::format(
            "{} packages would be upgraded, more than the limit of {}; nothing was installed",
            to_upgrade, schedule.max_packages);
        return finish({});
    }
    if (auto upgraded = upgrade(sysroot, *conf, context.pacman, stored->ignored_packages, record);
        !upgraded) {
        return finish(upgraded);
    }
    record.status = "upgraded";
    return finish({});
}

util::Status last_run(const Context& context, const NoParams&) {
    std::string path = util::under(context.sysroot, LAST_RUN_PATH);
    auto text = util::read_file_in_root(context.sysroot, LAST_RUN_PATH,
                                        fmt::format("Failed to read last run record {}", path),
                                        LAST_RUN_LIMIT);
    if (!text) {
        if (text.error().code == ENOENT) {
            ScheduledRunResponse never;
            never.status = "never";
            return respond(never);
        }
        return std::unexpected(std::move(text.error()));
    }
    // Rebuilt through the record's decoder, whose depth is bounded: the file
    // is only as trustworthy as whoever could write it.
    auto record = models::decode_scheduled_run(*text);
    if (!record) {
        return std::unexpected(util::make_error(
            fmt::format("Failed to parse last run record {}", path), std::move(record.error())));
    }
    return respond(*record);
}

}  // namespace tessera::handlers::schedule
