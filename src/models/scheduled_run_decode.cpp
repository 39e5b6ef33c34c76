/*
 * Reads the JSON text of a scheduled run back into its record, driven by constant tables that pair
 * each key with a struct member. The tables for nested records come first, because the run's own
 * table names them as template arguments. The single public function hands the text and the
 * outermost table to the shared decoder. The keys must stay equal to those the records' JSON
 * writers produce, or a saved run cannot be read back in full.
 */
#include "models/scheduled_run_decode.hpp"

#include "util/json_decode.hpp"

namespace tessera::models {

namespace {

namespace json = util::json;

// The member pointer is a template argument, so strings, integers and booleans can share one array
// type. Renaming a member breaks the build here, but a mistyped key string does not. A field added
// to the struct needs a row here as well as an entry in its TESSERA_JSON_RECORD list.
constexpr json::Field<UpdateInfo> UPDATE_FIELDS[] = {
    json::field<&UpdateInfo::name>("name"),
    json::field<&UpdateInfo::current_version>("current_version"),
    json::field<&UpdateInfo::new_version>("new_version"),
    json::field<&UpdateInfo::download_size>("download_size"),
    json::field<&UpdateInfo::current_size>("current_size"),
    json::field<&UpdateInfo::new_size>("new_size"),
    json::field<&UpdateInfo::repository>("repository"),
    json::field<&UpdateInfo::ignored>("ignored"),
};
constexpr json::Record<UpdateInfo> UPDATE{"UpdateInfo", "updates", UPDATE_FIELDS};

// old_version is the optional one of the three: the writer prints null for a newly installed
// package, and the member's type can hold that absence.
constexpr json::Field<UpgradedPackage> UPGRADED_FIELDS[] = {
    json::field<&UpgradedPackage::name>("name"),
    json::field<&UpgradedPackage::old_version>("old_version"),
    json::field<&UpgradedPackage::new_version>("new_version"),
};
constexpr json::Record<UpgradedPackage> UPGRADED{"UpgradedPackage", "upgraded packages",
                                                 UPGRADED_FIELDS};

// Describes NewsNotice, the type of the run's `news` list, not the longer NewsItem that the news
// query prints.
constexpr json::Field<NewsNotice> NOTICE_FIELDS[] = {
    json::field<&NewsNotice::title>("title"),
    json::field<&NewsNotice::link>("link"),
    json::field<&NewsNotice::published>("published"),
};
constexpr json::Record<NewsNotice> NOTICE{"NewsNotice", "news notices", NOTICE_FIELDS};

constexpr json::Field<ConfigFile> CONFIG_FILE_FIELDS[] = {
    json::field<&ConfigFile::path>("path"),
    json::field<&ConfigFile::kind>("kind"),
    json::field<&ConfigFile::original>("original"),
    json::field<&ConfigFile::original_exists>("original_exists"),
    json::field<&ConfigFile::owner>("owner"),
    json::field<&ConfigFile::modified>("modified"),
    json::field<&ConfigFile::size>("size"),
    json::field<&ConfigFile::differs>("differs"),
};
constexpr json::Record<ConfigFile> CONFIG_FILE{"ConfigFile", "configuration files",
                                               CONFIG_FILE_FIELDS};

// Pairs the conversion function with a readable list of the accepted names. The list is written by
// hand, so a new status has to be added both here and in run_status_from_name.
constexpr json::Names<RunStatus> RUN_STATUS_NAMES{
    "`never`, `disabled`, `checked`, `upgraded`, `done_with_errors`, `limit_exceeded`, "
    "`held_for_news` or `failed`",
    run_status_from_name};

// Rows whose members hold records carry a second template argument, the table for one element:
// `updates` uses UPDATE, for example. The status row carries its names instead, since the text
// holds a name and the member an enum. Lists of plain strings, such as `held_back`, need neither.
constexpr json::Field<ScheduledRunResponse> RUN_FIELDS[] = {
    json::field<&ScheduledRunResponse::status, RUN_STATUS_NAMES>("status"),
    json::field<&ScheduledRunResponse::started>("started"),
    json::field<&ScheduledRunResponse::finished>("finished"),
    json::field<&ScheduledRunResponse::mode>("mode"),
    json::field<&ScheduledRunResponse::updates, UPDATE>("updates"),
    json::field<&ScheduledRunResponse::held_back>("held_back"),
    json::field<&ScheduledRunResponse::upgraded, UPGRADED>("upgraded"),
    json::field<&ScheduledRunResponse::pacman_exit_status>("pacman_exit_status"),
    json::field<&ScheduledRunResponse::pacman_output>("pacman_output"),
    json::field<&ScheduledRunResponse::error>("error"),
    json::field<&ScheduledRunResponse::warnings>("warnings"),
    json::field<&ScheduledRunResponse::news, NOTICE>("news"),
    json::field<&ScheduledRunResponse::pacman_signal>("pacman_signal"),
    json::field<&ScheduledRunResponse::time_limit_reached>("time_limit_reached"),
    json::field<&ScheduledRunResponse::config_files, CONFIG_FILE>("config_files"),
    json::field<&ScheduledRunResponse::transaction_id>("transaction_id"),
};
constexpr json::Record<ScheduledRunResponse> RUN{"ScheduledRunResponse", "scheduled runs",
                                                 RUN_FIELDS};

}  // namespace

// The decoder's Result is passed on unchanged, so a caller must check it for an error before using
// the record.
util::Result<ScheduledRunResponse> decode_scheduled_run(std::string_view text) {
    return json::decode<ScheduledRunResponse, RUN>(text);
}

}  // namespace tessera::models
