/*
 * Remembers why packages were installed before pacman takes them away, as a JSON object keyed by
 * package name. A caller first collects versions and reasons with reasons_of, while the local
 * database still has the packages, then passes them to record_removed_reasons. That function
 * merges them over what load_removed_reasons finds and writes the whole file again.
 */
#include "transaction/removed_reasons.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "alpm/reason.hpp"
#include "config/paths.hpp"
#include "transaction/state_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/in_root.hpp"

namespace tessera::transaction {

namespace {

constexpr size_t FILE_LIMIT = size_t{16} << 20;

}  // namespace

RemovedReasons load_removed_reasons(const util::Sysroot& sysroot) {
    RemovedReasons reasons;
    auto text = util::read_file_in_root(sysroot, config::REMOVED_REASONS.path(), "", FILE_LIMIT);
    if (!text) return reasons;
    // With exceptions off, malformed text gives a discarded value, which is no object, so the
    // check below returns an empty map.
    auto document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) return reasons;
    for (const auto& [name, entry] : document.items()) {
        // A malformed entry is passed over alone and the rest are kept.
        if (!entry.is_object() || !entry.contains("version") || !entry.contains("reason") ||
            !entry["version"].is_string() || !entry["reason"].is_string())
            continue;
        reasons[name] = {entry["version"].get<std::string>(), entry["reason"].get<std::string>()};
    }
    return reasons;
}

RemovedReasons reasons_of(const alpm::Handle& handle,
                          const std::vector<models::PlannedRemoval>& remove) {
    RemovedReasons reasons;
    for (const auto& removal : remove) {
        // A name the local database lacks is left out, so the result can be smaller than `remove`.
        if (alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), removal.name.c_str()))
            reasons[removal.name] = {removal.version,
                                     alpm::reason_to_string(alpm_pkg_get_reason(pkg))};
    }
    return reasons;
}

util::Status record_removed_reasons(const util::Sysroot& sysroot, const RemovedReasons& removed) {
    // With nothing to add, neither the file nor the state directory is touched.
    if (removed.empty()) return {};
    RemovedReasons all = load_removed_reasons(sysroot);
    for (const auto& [name, reason] : removed) all[name] = reason;
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [name, reason] : all)
        document[name] = {{"version", reason.version}, {"reason", reason.reason}};
    std::string failure =
        fmt::format("Failed to write {}", util::under(sysroot, config::REMOVED_REASONS.path()));
    TRY_ASSIGN(util::Fd dir, open_state_dir(sysroot));
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw.
    if (auto written = util::replace_file_at(
            dir.get(), config::REMOVED_REASONS.name,
            document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        !written)
        return std::unexpected(util::make_error(failure, std::move(written.error())));
    return {};
}

}  // namespace tessera::transaction
