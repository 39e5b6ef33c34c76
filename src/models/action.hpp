#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/config_files.hpp"
#include "models/json.hpp"
#include "models/status.hpp"

namespace tessera::models {

// The records of upgrade, install and remove: what the transaction will do
// (or, in a dry run, would do) as libalpm computes it, and what it did.

// A package the transaction installs, upgrades, downgrades or reinstalls.
struct PlannedInstall {
    std::string name;
    std::optional<std::string> old_version;  // null when it is not installed
    std::string new_version;
    std::string repository;
    int64_t download_size = 0;  // 0 when the package is in the cache already
    int64_t installed_size = 0;
    std::string reason;  // after the transaction: "explicit" or "dependency"
    // "install" (not installed), "upgrade", "downgrade" or "reinstall", by
    // libalpm's version order against old_version
    std::string operation;
};
TESSERA_JSON_RECORD(PlannedInstall, name, old_version, new_version, repository, download_size,
                    installed_size, reason, operation)

// An installed package the transaction removes (also the removal step of
// undo, `why` "asked").
struct PlannedRemoval {
    std::string name;
    std::string version;
    int64_t installed_size = 0;
    // "asked" (a target of remove), "unneeded" (a dependency nothing else
    // needs, remove --recursive), "replaced" or "conflict" (by the package
    // named in `by`)
    std::string why;
    std::optional<std::string> by;
    std::string operation = "remove";  // as PlannedInstall's, for a page that reads one list
};
TESSERA_JSON_RECORD(PlannedRemoval, name, version, installed_size, why, by, operation)

// An installed package an upgrade keeps back although a newer version is in
// the repositories.
struct HeldBack {
    std::string name;
    std::string installed_version;
    std::string held_version;  // the version not installed
    // "pacman.conf" (IgnorePkg or IgnoreGroup) or "ignore_list" (the
    // backend's own); pacman.conf when both hold it
    std::string why;
};
TESSERA_JSON_RECORD(HeldBack, name, installed_version, held_version, why)

// Something for which pacman refuses the whole transaction.
struct Refusal {
    // "not_found" (no package or group of that name), "unresolvable_dependency"
    // (nothing satisfies a dependency of a package to install),
    // "breaks_dependency" (installing or removing `package` breaks the
    // dependency of `other`), "conflict" (`package` and `other` are in
    // conflict), "held_package" (`package` is a HoldPkg), "invalid_architecture",
    // "error" (any other failure; `reason` holds libalpm's text)
    std::string kind;
    std::optional<std::string> package;
    std::optional<std::string> other;
    std::optional<std::string> dependency;  // "libfoo>=2.0" for the dependency kinds
    std::string reason;                     // the line pacman prints for it
};
TESSERA_JSON_RECORD(Refusal, kind, package, other, dependency, reason)

// A question libalpm asked while computing the transaction, answered as
// `pacman --noconfirm` answers it.
struct QuestionAnswer {
    // "install_ignored", "replace", "remove_conflicting", "skip_unresolvable",
    // "select_provider", "delete_corrupted", "import_key"
    std::string question;
    // The ignored package, the installed package to replace or to remove for
    // a conflict, the dependency to provide, the corrupted file, the key.
    std::optional<std::string> package;
    // The replacement, the package it conflicts with, the providers in the
    // order offered, the packages that cannot be upgraded.
    std::vector<std::string> options;
    std::string answer;  // "yes", "no", or the provider chosen
};
TESSERA_JSON_RECORD(QuestionAnswer, question, package, options, answer)

// A package whose installed version the action changed.
struct PackageChange {
    std::string name;
    std::optional<std::string> old_version;  // null when it was not installed
    std::optional<std::string> new_version;  // null when it was removed
};
TESSERA_JSON_RECORD(PackageChange, name, old_version, new_version)

struct ActionResponse {
    std::string action;  // "upgrade", "install", "remove"
    bool dry_run = false;
    // Done with errors: pacman exited 0 but printed an error (see warnings);
    // failed: see pacman_exit_status and pacman_output.
    ActionStatus status = ActionStatus::Possible;
    std::vector<std::string> targets;  // the names given; none for upgrade
    std::vector<PlannedInstall> install;
    std::vector<PlannedRemoval> remove;
    int64_t download_size = 0;
    int64_t installed_size_change = 0;  // net, negative when space is freed
    std::vector<Refusal> refusals;
    std::vector<QuestionAnswer> answers;
    std::vector<std::string> warnings;
    // From the local database before and after pacman ran; empty in a dry run.
    std::vector<PackageChange> changes;
    std::optional<int64_t> pacman_exit_status;
    // The tail of pacman's output when it failed or printed an error.
    std::optional<std::string> pacman_output;
    // Why the transaction is refused ("failed to prepare transaction (could
    // not satisfy dependencies)") or pacman failed; null otherwise.
    std::optional<std::string> error;
    std::optional<std::string> pacman_signal;  // "SIGKILL" when a signal ended pacman
    bool time_limit_reached = false;           // pacman was stopped at its time limit
    // The .pacnew and .pacsave files the action wrote, as config-files
    // reports them.
    std::vector<ConfigFile> config_files;
    std::vector<HeldBack> held_back;  // an upgrade's packages kept back, by name
    // A dry run: why the action itself would be refused now (pacman's lock
    // file exists); null otherwise.
    std::optional<std::string> refused_now;
    // The id (as history gives it) of the transaction pacman made; null in a
    // dry run and when pacman logged none.
    std::optional<std::string> transaction_id;
    // downgrade --hold: the names put on the backend's ignore list (in a dry
    // run, those it would put there).
    std::vector<std::string> held;
};
TESSERA_JSON_RECORD(ActionResponse, action, dry_run, status, targets, install, remove,
                    download_size, installed_size_change, refusals, answers, warnings, changes,
                    pacman_exit_status, pacman_output, error, pacman_signal, time_limit_reached,
                    config_files, held_back, refused_now, transaction_id, held)

// One step of a running action, written as one JSON line to --progress-fd.
struct ProgressEvent {
    // "sync" (pacman begins refreshing its databases), "database" (one
    // database refreshed), "step" (resolving dependencies, checking package
    // integrity, ...), "download" (one package), "install", "upgrade",
    // "reinstall", "downgrade", "remove" (one package), "hooks" (pacman
    // begins its pre- or post-transaction hooks), "hook" (one hook), "output"
    // (any other line pacman prints), "message" (a line of pacman's warnings
    // and errors)
    std::string event;
    // The package, the database, the downloaded file or the hook's
    // description; null for the other events.
    std::optional<std::string> name;
    std::optional<int64_t> position;  // from 1, among `total` of the same kind
    std::optional<int64_t> total;
    std::string line;  // the line as pacman printed it
};
TESSERA_JSON_RECORD(ProgressEvent, event, name, position, total, line)

}  // namespace tessera::models
