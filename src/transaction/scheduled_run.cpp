#include "transaction/scheduled_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "alpm/handle.hpp"
#include "alpm/pacman_conf.hpp"
#include "config/app_config.hpp"
#include "config/paths.hpp"
#include "db/pending_updates.hpp"
#include "feeds/news_check.hpp"
#include "models/scheduled_run_decode.hpp"
#include "transaction/invocation.hpp"
#include "transaction/news_seen.hpp"
#include "transaction/pacman_run.hpp"
#include "transaction/private_sync.hpp"
#include "transaction/state_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"
#include "util/time.hpp"

namespace tessera::transaction {

namespace {

using models::ScheduledRunResponse;

// The record holds the pending upgrades (a few hundred bytes each) and the
// tail of pacman's output.
constexpr size_t LAST_RUN_LIMIT = 16u << 20;

util::Status save_record(const util::Sysroot& sysroot, const ScheduledRunResponse& record) {
    std::string path = util::under(sysroot, config::LAST_RUN.path());
    TRY_ASSIGN(util::Fd dir, open_state_dir(sysroot));
    TRY_ASSIGN(std::string text, models::to_json_text(record));
    if (auto replaced = util::replace_file_at(dir.get(), config::LAST_RUN.name, text + "\n");
        !replaced) {
        return std::unexpected(
            util::make_error(fmt::format("Failed to write last run record to {}", path),
                             std::move(replaced.error())));
    }
    return {};
}

// Refreshes the private copies of the sync databases and reports the
// pending upgrades on them; the system's databases are never written.
// The news check, with the first-seen times of the items that need one
// kept from run to run: a record that cannot be read or written counts as
// none (so such an item holds from now on), with a warning.
feeds::NewsCheck check_news(const util::Sysroot& sysroot, std::string_view news_url,
                            const alpm::PacmanConf& conf) {
    std::vector<std::string> warnings;
    auto recorded = load_first_seen_news(sysroot);
    if (!recorded) {
        warnings.push_back(
            fmt::format("{}; news items without a usable date count as first seen now",
                        util::one_line(recorded.error())));
    }
    auto check = feeds::check_news(sysroot, news_url, conf,
                                   recorded.value_or(std::vector<models::FirstSeenNews>{}),
                                   std::time(nullptr));
    if (check.first_seen_changed) {
        if (auto saved = save_first_seen_news(sysroot, check.first_seen); !saved) {
            warnings.push_back(
                fmt::format("{}; the items it holds count as first seen again on the next run",
                            util::one_line(saved.error())));
        }
    }
    check.warnings.insert(check.warnings.end(), warnings.begin(), warnings.end());
    return check;
}

util::Status refresh_and_check(const util::Sysroot& sysroot, const alpm::PacmanConf& conf,
                               const std::vector<std::string>& ignored, bool use_index,
                               ScheduledRunResponse& record) {
    TRY_ASSIGN(alpm::Handle handle, refresh_private_copy(sysroot, conf, ignored));
    // The private databases have indexes of their own, keyed the same way.
    db::Repositories read = db::read_repositories(
        handle, sysroot, {.use_index = use_index, .directory = config::CHECK_INDEX_DIR});
    TRY_ASSIGN(auto pending, db::pending_updates(handle, read));
    record.updates = std::move(pending.updates);
    record.warnings = std::move(pending.warnings);
    // The backend's names, IgnorePkg and IgnoreGroup, as pacman matches them.
    for (const auto& update : record.updates) {
        if (update.ignored) record.held_back.push_back(update.name);
    }
    return {};
}

util::Status upgrade(const RunSettings& settings, const alpm::PacmanConf& conf,
                     const std::vector<std::string>& ignored, ScheduledRunResponse& record) {
    TRY(refuse_while_locked(settings.sysroot, conf, "upgrade"));
    PacmanCall call{.program = settings.pacman,
                    .options = {},
                    .targets = {},
                    .progress_fd = std::nullopt,
                    .totals = {},
                    .known_warnings = {},
                    .time_limit = DEFAULT_PACMAN_TIME_LIMIT};
    TRY_ASSIGN(call.time_limit, pacman_time_limit(settings.pacman_timeout));
    TRY_ASSIGN(PacmanRun ran, run_upgrade(settings.sysroot, conf, std::move(call), ignored));
    record.pacman_exit_status = ran.outcome.exit_code;
    record.transaction_id = std::move(ran.transaction_id);
    for (auto& change : ran.changes) {
        if (change.new_version)
            record.upgraded.push_back(
                {change.name, std::move(change.old_version), std::move(*change.new_version)});
    }
    record.warnings.insert(record.warnings.end(), ran.outcome.warnings.begin(),
                           ran.outcome.warnings.end());
    record.pacman_signal = std::move(ran.outcome.signal);
    record.time_limit_reached = ran.outcome.time_limit_reached;
    record.config_files = std::move(ran.config_files);
    if (ran.result != models::ActionStatus::Done)
        record.pacman_output = std::move(ran.outcome.output_tail);
    if (ran.error) {
        util::Error error = util::make_error(std::move(*ran.error));
        if (!ran.outcome.last_line.empty()) error.causes.push_back(ran.outcome.last_line);
        return std::unexpected(std::move(error));
    }
    // An upgrade that pacman carried out but during which a hook or a
    // scriptlet failed is not reported as a plain success.
    record.status = ran.result == models::ActionStatus::DoneWithErrors
                        ? models::RunStatus::DoneWithErrors
                        : models::RunStatus::Upgraded;
    return {};
}

}  // namespace

util::Result<ScheduledRunResponse> scheduled_run(const RunSettings& settings) {
    const util::Sysroot& sysroot = settings.sysroot;
    TRY_ASSIGN(util::Fd lock,
               take_run_lock(sysroot, "Failed to start a scheduled run: another run holds"));

    ScheduledRunResponse record;
    record.started = util::iso_utc_now();
    auto finish = [&](util::Status outcome) -> util::Result<ScheduledRunResponse> {
        record.finished = util::iso_utc_now();
        if (!outcome) {
            record.status = models::RunStatus::Failed;
            record.error = util::one_line(outcome.error());
        }
        TRY(save_record(sysroot, record));
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        return record;
    };

    auto stored = config::AppConfig::load(sysroot);
    if (!stored) return finish(std::unexpected(stored.error()));
    const auto& schedule = stored->schedule;
    if (!schedule.enabled) {
        // A timer started by hand must not touch a system whose owner
        // switched the runs off.
        record.status = models::RunStatus::Disabled;
        return finish({});
    }
    record.mode = std::string(config::mode_name(schedule.mode));
    auto conf = alpm::read_pacman_conf(sysroot);
    if (!conf) return finish(std::unexpected(conf.error()));
    // First the news, against the log as the last upgrade left it.
    auto read_news = check_news(sysroot, settings.news_url, *conf);
    record.news = std::move(read_news.notices);
    if (auto checked =
            refresh_and_check(sysroot, *conf, stored->ignored_packages, settings.use_index, record);
        !checked) {
        return finish(checked);
    }
    record.warnings.insert(record.warnings.end(), read_news.warnings.begin(),
                           read_news.warnings.end());
    if (schedule.mode == config::ScheduleMode::Check) {
        record.status = models::RunStatus::Checked;
        return finish({});
    }
    if (!record.news.empty()) {
        // As an administrator would: read the news, do the manual step, then
        // upgrade by hand; the next run after that goes on.
        record.status = models::RunStatus::HeldForNews;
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
        record.status = models::RunStatus::LimitExceeded;
        record.error = fmt::format(
            "{} packages would be upgraded, more than the limit of {}; nothing was installed",
            to_upgrade, schedule.max_packages);
        return finish({});
    }
    return finish(upgrade(settings, *conf, stored->ignored_packages, record));
}

util::Result<ScheduledRunResponse> read_last_run(const util::Sysroot& sysroot) {
    std::string path = util::under(sysroot, config::LAST_RUN.path());
    auto text = util::read_file_in_root(sysroot, config::LAST_RUN.path(),
                                        fmt::format("Failed to read last run record {}", path),
                                        LAST_RUN_LIMIT);
    if (!text) {
        if (text.error().code == ENOENT) {
            ScheduledRunResponse never;
            never.status = models::RunStatus::Never;
            return never;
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
    return record;
}

}  // namespace tessera::transaction
