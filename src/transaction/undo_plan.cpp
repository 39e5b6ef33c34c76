/*
 * Turns one logged transaction into the steps that reverse it, or into the reasons it cannot be
 * reversed. plan_undo walks the changes once and sorts them into archives to install, packages to
 * remove and obstacles. It shares restored_version with archive_names, so the names searched for
 * in the cache are those the plan later asks for. history_with_undo runs the same planner over a
 * page of transactions after a single cache search and keeps just the obstacles.
 */
#include "transaction/undo_plan.hpp"

#include <fmt/format.h>

namespace tessera::transaction {

namespace {

using log::ChangeAction;

// The changes of every package: in the log's order, those a package filter
// set apart after the rest.
std::vector<const log::Change*> all_changes(const log::Transaction& transaction) {
    // The pointers reach into `transaction`, which must outlive the returned vector.
    std::vector<const log::Change*> changes;
    changes.reserve(transaction.changes.size() + transaction.other_changes.size());
    for (const auto& change : transaction.changes) changes.push_back(&change);
    for (const auto& change : transaction.other_changes) changes.push_back(&change);
    return changes;
}

// The version to go back to, for the changes that need an archive.
const std::optional<std::string>* restored_version(const log::Change& change) {
    // Null says the action needs no archive, which differs from a non-null pointer to an empty
    // optional: there an archive is needed but the change carries no old version.
    switch (change.action) {
        case ChangeAction::Upgraded:
        case ChangeAction::Downgraded:
        case ChangeAction::Removed:
            return &change.old_version;
        case ChangeAction::Installed:
        case ChangeAction::Reinstalled:
            break;
    }
    return nullptr;
}

}  // namespace

system::NameSet archive_names(const log::Transaction& transaction) {
    system::NameSet names;
    for (const log::Change* change : all_changes(transaction)) {
        if (restored_version(*change) != nullptr) names.insert(change->name);
    }
    return names;
}

UndoPlan plan_undo(const log::Transaction& transaction,
                   const std::vector<system::CachedArchive>& archives, const alpm::PacmanConf& conf,
                   const RemovedReasons& reasons) {
    UndoPlan plan;
    // Obstacles are collected rather than returned at the first one, so the answer can list
    // several reasons at once; a plan with obstacles may therefore still hold files and removals.
    if (transaction.outcome == log::TransactionOutcome::Unfinished) {
        plan.obstacles.push_back(
            {"unfinished", std::nullopt, std::nullopt,
             "the transaction has no end in pacman's log: pacman may still be running"});
    }
    for (const auto& name : transaction.changed_later) {
        plan.obstacles.push_back(
            {"changed_later", name, std::nullopt,
             fmt::format("{} was changed again by a later transaction: undo that one first",
                         name)});
    }
    for (const log::Change* change : all_changes(transaction)) {
        if (change->action == ChangeAction::Installed) {
            plan.removals.push_back(change->name);
            continue;
        }
        const auto* version = restored_version(*change);
        // Both tests must come before `**version` below: the pointer is null for a reinstall, and
        // the optional may be empty.
        if (version == nullptr || !*version) continue;
        const auto* archive = system::pick_archive(archives, conf, change->name, **version);
        if (archive == nullptr) {
            plan.obstacles.push_back(
                {"missing_archive", change->name, **version,
                 fmt::format("no archive of {} {} in the package cache", change->name, **version)});
            continue;
        }
        // Pushed in pairs, so the same index in both lists means the same archive.
        plan.files.push_back(archive->path);
        plan.pacman_files.push_back(archive->system_path);
        // An upgraded or downgraded package is still installed and keeps its reason; a removed one
        // has lost it, so it has to be looked up.
        if (change->action != ChangeAction::Removed) continue;
        auto known = reasons.find(change->name);
        // A record counts only for the very version being restored: one made for 1.2-1 says
        // nothing about 1.0-1, which then goes to reason_unknown. A matching record with a reason
        // other than "dependency" enters neither list.
        if (known == reasons.end() || known->second.version != **version)
            plan.reason_unknown.push_back(change->name);
        else if (known->second.reason == "dependency")
            plan.as_dependencies.push_back(change->name);
    }
    // Reached, for example, by a transaction of reinstalls alone. The test of `obstacles` keeps
    // this reason from being added to a more precise one.
    if (plan.files.empty() && plan.removals.empty() && plan.obstacles.empty()) {
        plan.obstacles.push_back(
            {"nothing_to_undo", std::nullopt, std::nullopt, "the transaction changed no package"});
    }
    return plan;
}

util::Result<models::HistoryResponse> history_with_undo(const util::Sysroot& sysroot,
                                                        const alpm::PacmanConf& conf,
                                                        const log::HistoryQuery& query,
                                                        bool use_cache) {
    TRY_ASSIGN(log::HistoryPage page, log::read_history_page(sysroot, conf, query, use_cache));
    system::NameSet names;
    // The union over the page; plan_undo later picks from the shared list by name and version, so
    // archives wanted by other transactions do no harm.
    for (const auto& transaction : page.transactions) names.merge(archive_names(transaction));
    auto archives = names.empty() ? std::vector<system::CachedArchive>{}
                                  : system::find_cached_archives(sysroot, conf, names, use_cache);
    for (size_t i = 0; i < page.transactions.size(); ++i) {
        auto& record = page.response.transactions[i];
        // The two transaction lists are matched by index and must stay parallel. Empty reasons are
        // enough here, as they affect only as_dependencies and reason_unknown, never the
        // obstacles.
        record.undo_obstacles = plan_undo(page.transactions[i], archives, conf, {}).obstacles;
        record.undoable = record.undo_obstacles.empty();
    }
    return std::move(page.response);
}

}  // namespace tessera::transaction
