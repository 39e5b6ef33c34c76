/*
 * Works out what a pacman action would do by taking a libalpm transaction as far as its prepare
 * step, then reports a plan or the reasons for refusing. preview_transaction attaches a Recorder
 * to the handle, starts the transaction, adds the targets, prepares it and copies the result in
 * fill_plan; refusals found at one stage end the work there. removable_after goes through similar
 * steps in rounds, dropping names that other packages still need. Both use the handle's single
 * transaction slot, so no other transaction may be open on it.
 */
#include "transaction/transaction_preview.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "alpm/log_capture.hpp"
#include "alpm/package.hpp"
#include "alpm/reason.hpp"
#include "alpm/version.hpp"
#include "db/sync_status.hpp"

namespace tessera::transaction {

namespace {

using models::ActionResponse;
using models::QuestionAnswer;
using models::Refusal;

// What libalpm tells the callbacks while the transaction is computed.
struct Recorder {
    std::vector<QuestionAnswer> answers;
    std::vector<std::string> warnings;
    // Filled by the replace question and read by fill_plan, which could not otherwise tell a
    // replaced package from another removal.
    std::map<std::string, std::string> replaced_by;  // installed package -> its replacement
};

// The dependency in pacman's notation, such as "foo>=1.2", or an empty string when there is no
// text for it.
std::string dependency_text(const alpm_depend_t* dep) {
    return alpm::dependency_text(dep).value_or("");
}

// Copies the names, so the result stays valid after libalpm frees or changes the borrowed list.
std::vector<std::string> package_names(const alpm_list_t* packages) {
    std::vector<std::string> names;
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(packages))
        names.emplace_back(alpm_pkg_get_name(pkg));
    return names;
}

// The answers of pacman's question callback under --noconfirm, where each
// question takes its default: yes to installing an ignored package, to a
// replacement, to deleting a corrupted file and to importing a key; no to
// removing a conflicting package and to skipping packages whose
// dependencies cannot be met; the first provider offered.
void answer_question(void* context, alpm_question_t* question) {
    // The context is the address that Callbacks registered. Each case below takes its part of the
    // question by reference, because libalpm reads the answer from that same object once the
    // callback returns; an answer set on a copy would be lost.
    auto& recorder = *static_cast<Recorder*>(context);
    auto yes_no = [](int answer) { return std::string(answer != 0 ? "yes" : "no"); };
    switch (question->type) {
        case ALPM_QUESTION_INSTALL_IGNOREPKG: {
            auto& q = question->install_ignorepkg;
            q.install = 1;
            recorder.answers.push_back(
                {"install_ignored", alpm_pkg_get_name(q.pkg), {}, yes_no(q.install)});
            break;
        }
        case ALPM_QUESTION_REPLACE_PKG: {
            auto& q = question->replace;
            q.replace = 1;
            // Keyed by the package that goes. If two packages replace the same one, the later
            // question overwrites the earlier entry.
            recorder.replaced_by[alpm_pkg_get_name(q.oldpkg)] = alpm_pkg_get_name(q.newpkg);
            recorder.answers.push_back({"replace",
                                        alpm_pkg_get_name(q.oldpkg),
                                        {alpm_pkg_get_name(q.newpkg)},
                                        yes_no(q.replace)});
            break;
        }
        case ALPM_QUESTION_CONFLICT_PKG: {
            auto& q = question->conflict;
            // The conflict then stays unresolved, so prepare fails and refusals_from_prepare
            // reports it as "conflict".
            q.remove = 0;
            recorder.answers.push_back({"remove_conflicting",
                                        q.conflict->package2,
                                        {q.conflict->package1},
                                        yes_no(q.remove)});
            break;
        }
        case ALPM_QUESTION_CORRUPTED_PKG: {
            auto& q = question->corrupted;
            q.remove = 1;
            recorder.answers.push_back({"delete_corrupted", q.filepath, {}, yes_no(q.remove)});
            break;
        }
        case ALPM_QUESTION_REMOVE_PKGS: {
            auto& q = question->remove_pkgs;
            // Not skipping makes prepare fail on the missing dependencies, instead of giving a
            // plan that silently lacks some packages.
            q.skip = 0;
            recorder.answers.push_back(
                {"skip_unresolvable", std::nullopt, package_names(q.packages), yes_no(q.skip)});
            break;
        }
        case ALPM_QUESTION_SELECT_PROVIDER: {
            auto& q = question->select_provider;
            // Index 0 is the first provider, the same one that providers.front() records; an empty
            // list records an empty answer.
            q.use_index = 0;
            auto providers = package_names(q.providers);
            recorder.answers.push_back({"select_provider", dependency_text(q.depend), providers,
                                        providers.empty() ? "" : providers.front()});
            break;
        }
        case ALPM_QUESTION_IMPORT_KEY: {
            auto& q = question->import_key;
            q.import = 1;
            // A key without a user ID is recorded by its fingerprint.
            const char* key = q.key->uid != nullptr ? q.key->uid : q.key->fingerprint;
            recorder.answers.push_back(
                {"import_key", alpm::optional_text(key), {}, yes_no(q.import)});
            break;
        }
    }
}

__attribute__((format(printf, 3, 0))) void record_log(void* context, alpm_loglevel_t level,
                                                      const char* format, va_list args) {
    // Other levels are dropped here; failures are read from alpm_errno where the calls are made.
    if (level != ALPM_LOG_WARNING) return;
    std::string text = alpm::format_log(format, args);
    if (text.empty()) return;
    static_cast<Recorder*>(context)->warnings.push_back(std::move(text));
}

// The recorder stays attached only while it lives.
class Callbacks {
public:
    // libalpm keeps the recorder's address, so the recorder must be declared before this object
    // and outlive it.
    Callbacks(alpm_handle_t* handle, Recorder& recorder) : handle_(handle) {
        alpm_option_set_questioncb(handle_, answer_question, &recorder);
        alpm_option_set_logcb(handle_, record_log, &recorder);
    }
    // Destroying a copy would detach the callbacks while the original still counts on them.
    Callbacks(const Callbacks&) = delete;
    Callbacks& operator=(const Callbacks&) = delete;
    ~Callbacks() {
        // The handle belongs to the caller and lives on; left attached, the callbacks would write
        // to a recorder that is gone.
        alpm_option_set_questioncb(handle_, nullptr, nullptr);
        alpm_option_set_logcb(handle_, nullptr, nullptr);
    }

private:
    alpm_handle_t* handle_;
};

// A transaction that is only ever computed: released, never committed.
class Transaction {
public:
    // Create this after alpm_trans_init has succeeded, since the destructor releases whatever
    // transaction the handle has.
    explicit Transaction(alpm_handle_t* handle) : handle_(handle) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Releasing also frees archives that were added to the transaction, so what outlives this
    // object must be copied out of its lists, as fill_plan does.
    ~Transaction() { alpm_trans_release(handle_); }

private:
    alpm_handle_t* handle_;
};

// pacman's flags for the action. NOLOCK: a preview changes nothing, so it
// neither needs nor takes pacman's db.lck.
int transaction_flags(const PreviewRequest& request) {
    int flags = ALPM_TRANS_FLAG_NOLOCK;
    if (request.kind == ActionKind::Install) {
        // A target already installed in the same version is then not added, so a request made up
        // of such targets ends as NothingToDo.
        flags |= ALPM_TRANS_FLAG_NEEDED;
        if (request.as_deps) flags |= ALPM_TRANS_FLAG_ALLDEPS;
    }
    if (request.kind == ActionKind::Remove && request.recursive) flags |= ALPM_TRANS_FLAG_RECURSE;
    return flags;
}

// For refusals that involve neither a second package nor a dependency; those two fields stay
// empty.
Refusal refusal(std::string kind, std::optional<std::string> package, std::string reason) {
    return Refusal{std::move(kind), std::move(package), std::nullopt, std::nullopt,
                   std::move(reason)};
}

// Reads the handle's last error, so call it before another libalpm call can change that.
std::string libalpm_error(alpm_handle_t* handle) { return alpm_strerror(alpm_errno(handle)); }

// Adds a package to the transaction as pacman does: a package named twice
// is taken once.
void add_target(alpm_handle_t* handle, alpm_pkg_t* pkg, ActionKind kind, ActionResponse& response,
                std::vector<std::string>& warnings) {
    int added =
        kind == ActionKind::Remove ? alpm_remove_pkg(handle, pkg) : alpm_add_pkg(handle, pkg);
    if (added == 0) return;
    const char* name = alpm_pkg_get_name(pkg);
    // A package can be reached twice, for example by its own name and through its group. This is
    // no refusal; a removal mentions it in a warning, an install says nothing.
    if (alpm_errno(handle) == ALPM_ERR_TRANS_DUP_TARGET) {
        if (kind == ActionKind::Remove)
            warnings.push_back(fmt::format("skipping target: {}", name));
        return;
    }
    response.refusals.push_back(
        refusal("error", name, fmt::format("'{}': {}", name, libalpm_error(handle))));
}

// Loads each archive and adds it as pacman -U does: under LocalFileSigLevel,
// its reason for refusing in pacman's words ("'FILE': missing PGP signature").
void add_files(alpm_handle_t* handle, const std::vector<std::string>& files,
               ActionResponse& response) {
    int level = alpm_option_get_local_file_siglevel(handle);
    for (const auto& file : files) {
        alpm_pkg_t* pkg = nullptr;
        // The 1 asks libalpm to read the archive in full, not just its metadata.
        if (alpm_pkg_load(handle, file.c_str(), 1, level, &pkg) != 0 || pkg == nullptr) {
            alpm_errno_t error = alpm_errno(handle);
            bool signature = error == ALPM_ERR_SIG_MISSING || error == ALPM_ERR_SIG_INVALID ||
                             error == ALPM_ERR_PKG_INVALID_SIG || error == ALPM_ERR_PKG_MISSING_SIG;
            response.refusals.push_back(
                refusal(signature ? "signature" : "error", file,
                        fmt::format("'{}': {}", file, alpm_strerror(error))));
            // Going on to the next file lets one preview report all the archives that cannot be
            // loaded.
            continue;
        }
        // On success the transaction owns the package. A failure of any kind is a refusal here, a
        // duplicate target included, unlike in add_target.
        if (alpm_add_pkg(handle, pkg) != 0) {
            response.refusals.push_back(
                refusal("error", file, fmt::format("'{}': {}", file, libalpm_error(handle))));
            // Not the transaction's: still ours to free.
            alpm_pkg_free(pkg);
        }
    }
}

// Finds each target as pacman -S or -R does: a package of that name (for
// -S, else a provider), else the members of a group of that name.
void add_targets(const alpm::Handle& handle, const PreviewRequest& request,
                 ActionResponse& response, std::vector<std::string>& warnings,
                 std::set<std::string>& asked) {
    alpm_handle_t* h = handle.get();
    alpm_list_t* sync_dbs = alpm_get_syncdbs(h);
    for (const auto& target : request.targets) {
        std::vector<alpm_pkg_t*> found;
        if (request.kind == ActionKind::Remove) {
            if (alpm_pkg_t* pkg = alpm_db_get_pkg(handle.local_db(), target.c_str())) {
                found.push_back(pkg);
            } else if (alpm_group_t* group = alpm_db_get_group(handle.local_db(), target.c_str())) {
                for (alpm_pkg_t* member : alpm::BorrowedList<alpm_pkg_t>(group->packages))
                    found.push_back(member);
            }
        } else {
            // Accepts more than plain names: a provided name or a versioned form such as
            // "foo>=1.2" can match too.
            alpm_pkg_t* pkg = alpm_find_dbs_satisfier(h, sync_dbs, target.c_str());
            // A null result with this error means that a match exists but is ignored, so the
            // target is skipped with a warning instead of being looked up as a group or reported
            // as not found.
            if (pkg == nullptr && alpm_errno(h) == ALPM_ERR_PKG_IGNORED) {
                warnings.push_back(fmt::format("skipping target: {}", target));
                continue;
            }
            if (pkg != nullptr) {
                found.push_back(pkg);
            } else {
                // The list is newly made for the caller, hence OwnedList, while the packages in it
                // still belong to their databases.
                for (alpm_pkg_t* member :
                     alpm::OwnedList<alpm_pkg_t>(alpm_find_group_pkgs(sync_dbs, target.c_str())))
                    found.push_back(member);
            }
        }
        // The loop continues after a miss, so each target that cannot be found gets its own
        // refusal.
        if (found.empty()) {
            response.refusals.push_back(
                refusal("not_found", target, fmt::format("target not found: {}", target)));
            continue;
        }
        for (alpm_pkg_t* pkg : found) {
            // Holds the names of the packages found, not the targets as typed: removing a group
            // with members a and b stores "a" and "b". fill_plan uses this to tell them from
            // dependencies that the recursive removal adds.
            asked.insert(alpm_pkg_get_name(pkg));
            add_target(h, pkg, request.kind, response, warnings);
        }
    }
}

// What pacman prints for a failed prepare, one refusal per item of libalpm's
// list, which is freed here.
void refusals_from_prepare(alpm_handle_t* handle, alpm_errno_t error, alpm_list_t* data,
                           ActionResponse& response) {
    // The list frees its nodes; what each item points to is freed in the branch for its type. An
    // error of another kind adds no refusal, and the callers then fall back to a general message.
    alpm::OwnedList<void> items(data);
    for (void* item : items) {
        if (error == ALPM_ERR_UNSATISFIED_DEPS) {
            auto* miss = static_cast<alpm_depmissing_t*>(item);
            std::string dep = dependency_text(miss->depend);
            // libalpm names a causing package when a change would break something installed;
            // without one, the package to be installed is itself short of a dependency.
            if (miss->causingpkg == nullptr) {
                // A package to install needs what nothing provides.
                response.refusals.push_back(
                    Refusal{"unresolvable_dependency", miss->target, std::nullopt, dep,
                            fmt::format("unable to satisfy dependency '{}' required by {}", dep,
                                        miss->target)});
            } else {
                // Being in the add list tells a new version that no longer satisfies the
                // dependency from a plain removal. If b is removed while c needs it, the refusal
                // has b as its package and c as the other one; removable_after relies on that
                // order.
                alpm_pkg_t* installing =
                    alpm_pkg_find(alpm_trans_get_add(handle), miss->causingpkg);
                response.refusals.push_back(Refusal{
                    "breaks_dependency", miss->causingpkg, miss->target, dep,
                    installing != nullptr
                        ? fmt::format("installing {} ({}) breaks dependency '{}' required by {}",
                                      miss->causingpkg, alpm_pkg_get_version(installing), dep,
                                      miss->target)
                        : fmt::format("removing {} breaks dependency '{}' required by {}",
                                      miss->causingpkg, dep, miss->target)});
            }
            // Freed last, because the refusals above are built from its strings.
            alpm_depmissing_free(miss);
        } else if (error == ALPM_ERR_CONFLICTING_DEPS) {
            auto* conflict = static_cast<alpm_conflict_t*>(item);
            Refusal r{
                "conflict", conflict->package1, conflict->package2, std::nullopt,
                fmt::format("{} and {} are in conflict", conflict->package1, conflict->package2)};
            // As pacman: the reason only when it says more than the names.
            if (conflict->reason->mod != ALPM_DEP_MOD_ANY) {
                // A conflict on "foo<2" adds " (foo<2)" to the text, while one on plain "foo" adds
                // nothing.
                r.dependency = dependency_text(conflict->reason);
                r.reason += fmt::format(" ({})", *r.dependency);
            }
            response.refusals.push_back(std::move(r));
            alpm_conflict_free(conflict);
        } else if (error == ALPM_ERR_PKG_INVALID_ARCH) {
            // take_text takes over the C string, so this branch needs no free of its own.
            std::string name = alpm::take_text(static_cast<char*>(item)).value_or("");
            response.refusals.push_back(
                refusal("invalid_architecture", name,
                        fmt::format("package {} does not have a valid architecture", name)));
        }
    }
}

// What installing `pkg` does to the installed `local`, by libalpm's version order.
std::string operation(alpm_pkg_t* local, alpm_pkg_t* pkg) {
    if (local == nullptr) return "install";
    // The new version comes first: with 1.0-1 installed and 1.0-2 offered the order is positive,
    // an "upgrade"; equal versions give "reinstall".
    int order = alpm::compare_versions(alpm_pkg_get_version(pkg), alpm_pkg_get_version(local));
    return order > 0 ? "upgrade" : order < 0 ? "downgrade" : "reinstall";
}

// Shell patterns, so "linux*" matches "linux-lts". An empty pattern list matches nothing.
bool matches_any(const std::vector<std::string>& patterns, const char* text) {
    return std::any_of(patterns.begin(), patterns.end(), [text](const std::string& pattern) {
        return ::fnmatch(pattern.c_str(), text, 0) == 0;
    });
}

// Why IgnorePkg/IgnoreGroup holds back `pkg`: pacman.conf's own patterns
// first, else the backend's names.
std::string held_by(const PreviewRequest& request, alpm_pkg_t* pkg) {
    // Expects a package that libalpm already ignores. A name missing from the backend's list must
    // then be held by pacman.conf, and a name in both is put down to pacman.conf as well. What is
    // left after the group patterns is held by the backend's list alone.
    const char* name = alpm_pkg_get_name(pkg);
    bool in_list = std::find(request.ignore_list.begin(), request.ignore_list.end(), name) !=
                   request.ignore_list.end();
    if (!in_list || matches_any(request.ignore_pkgs, name)) return "pacman.conf";
    for (const char* group : alpm::BorrowedList<const char>(alpm_pkg_get_groups(pkg)))
        if (matches_any(request.ignore_groups, group)) return "pacman.conf";
    return "ignore_list";
}

// The installed packages with a newer version in the repositories that
// IgnorePkg or IgnoreGroup keeps back, as pacman -Syu finds them.
std::vector<models::HeldBack> held_back(const alpm::Handle& handle, const PreviewRequest& request) {
    std::vector<models::HeldBack> held;
    alpm_list_t* sync_dbs = alpm_get_syncdbs(handle.get());
    for (alpm_pkg_t* local :
         alpm::BorrowedList<alpm_pkg_t>(alpm_db_get_pkgcache(handle.local_db()))) {
        alpm_pkg_t* newer = alpm_sync_get_new_version(local, sync_dbs);
        // The ignore test is made on the repository's package, so the groups that count are those
        // of the new version.
        if (newer == nullptr || alpm_pkg_should_ignore(handle.get(), newer) == 0) continue;
        held.push_back({alpm_pkg_get_name(local), alpm_pkg_get_version(local),
                        alpm_pkg_get_version(newer), held_by(request, newer)});
    }
    std::sort(held.begin(), held.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return held;
}

// Copies the prepared transaction into the response. It needs a successful prepare, which settles
// the final lists and the download sizes, and must run before the transaction is released.
void fill_plan(const alpm::Handle& handle, const PreviewRequest& request, const Recorder& recorder,
               const std::set<std::string>& asked, ActionResponse& response) {
    alpm_handle_t* h = handle.get();
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_trans_get_add(h))) {
        // Null for a package that is not installed yet, which leaves old_version empty and makes
        // the operation "install".
        alpm_pkg_t* local = alpm_db_get_pkg(handle.local_db(), alpm_pkg_get_name(pkg));
        // As libalpm records it: --asdeps for all, else an installed
        // package's own reason, else the one the transaction gave it.
        alpm_pkgreason_t reason = request.as_deps    ? ALPM_PKG_REASON_DEPEND
                                  : local != nullptr ? alpm_pkg_get_reason(local)
                                                     : alpm_pkg_get_reason(pkg);
        // A package loaded from an archive has no database, so its repository stays empty.
        alpm_db_t* db = alpm_pkg_get_db(pkg);
        models::PlannedInstall planned{
            .name = alpm_pkg_get_name(pkg),
            .old_version =
                local != nullptr ? alpm::optional_text(alpm_pkg_get_version(local)) : std::nullopt,
            .new_version = alpm_pkg_get_version(pkg),
            .repository = db != nullptr ? alpm_db_get_name(db) : "",
            .download_size = alpm_pkg_download_size(pkg),
            .installed_size = alpm_pkg_get_isize(pkg),
            .reason = alpm::reason_to_string(reason),
            .operation = operation(local, pkg),
        };
        response.download_size += planned.download_size;
        // The change is net: an upgrade from 10 MiB to 12 MiB adds 12 and takes off 10, giving +2;
        // removing another package of 5 MiB brings the total to -3.
        response.installed_size_change += planned.installed_size;
        if (local != nullptr) response.installed_size_change -= alpm_pkg_get_isize(local);
        response.install.push_back(std::move(planned));
    }
    for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_trans_get_remove(h))) {
        std::string name = alpm_pkg_get_name(pkg);
        models::PlannedRemoval removal{.name = name,
                                       .version = alpm_pkg_get_version(pkg),
                                       .installed_size = alpm_pkg_get_isize(pkg),
                                       .why = "",
                                       .by = std::nullopt};
        if (request.kind == ActionKind::Remove) {
            // "unneeded" marks dependencies that the recursive flag pulled in.
            removal.why = asked.contains(name) ? "asked" : "unneeded";
        } else if (auto by = recorder.replaced_by.find(name); by != recorder.replaced_by.end()) {
            removal.why = "replaced";
            removal.by = by->second;
        } else {
            // Under --noconfirm a conflict is never resolved by a removal;
            // kept for what libalpm could still report.
            removal.why = "conflict";
        }
        response.installed_size_change -= removal.installed_size;
        response.remove.push_back(std::move(removal));
    }
}

}  // namespace

const char* action_name(ActionKind kind) {
    switch (kind) {
        case ActionKind::Upgrade:
            return "upgrade";
        case ActionKind::Install:
            return "install";
        case ActionKind::Remove:
            return "remove";
        case ActionKind::Downgrade:
            return "downgrade";
        case ActionKind::Undo:
            return "undo";
    }
    // Reached just for a value outside the enumeration.
    return "";
}

// These kinds work from the archives in `files`; the preview sends them to add_files instead of
// resolving target names.
bool installs_files(ActionKind kind) {
    return kind == ActionKind::Downgrade || kind == ActionKind::Undo;
}

// Refusals come back as a normal response with status Refused; an error is returned when the
// transaction cannot be started. The handle is changed on the way: sync databases whose files are
// refused are unregistered and stay so for later use of the handle.
util::Result<ActionResponse> preview_transaction(const alpm::Handle& handle,
                                                 const PreviewRequest& request) {
    alpm_handle_t* h = handle.get();
    ActionResponse response;
    response.action = action_name(request.kind);
    response.dry_run = true;
    response.targets = request.targets;
    if (request.kind != ActionKind::Remove) {
        // As check-updates: a repository that holds nothing is said so.
        std::vector<alpm_db_t*> refused;
        // Refused databases are gathered first and unregistered afterwards, so the list is not
        // altered while it is walked. This has to happen before alpm_trans_init, as libalpm does
        // not unregister a database during a transaction.
        for (alpm_db_t* db : handle.sync_dbs()) {
            if (auto usable = db::check_db_usable(handle, request.sysroot, db); !usable)
                response.warnings.push_back(std::move(usable.error().message));
            if (db::db_file_refusal(handle, request.sysroot, alpm_db_get_name(db)))
                refused.push_back(db);
        }
        // libalpm would read a refused file all the same (or block on it).
        for (alpm_db_t* db : refused) alpm_db_unregister(db);
    }
    // Comes after the refused databases are gone, so their versions do not count as pending.
    if (request.kind == ActionKind::Upgrade) response.held_back = held_back(handle, request);

    // The order of these three objects matters: they are destroyed in reverse, so the transaction
    // is released first, then the callbacks are detached, and the recorder goes last.
    Recorder recorder;
    Callbacks callbacks(h, recorder);
    if (alpm_trans_init(h, transaction_flags(request)) != 0) {
        return std::unexpected(
            util::make_error("Failed to start a libalpm transaction", alpm::last_error(handle)));
    }
    Transaction transaction(h);
    // Moves the recorded answers out, so it is called once, as the last step of a path.
    auto finish = [&](models::ActionStatus status) {
        response.status = status;
        response.answers = std::move(recorder.answers);
        response.warnings.insert(response.warnings.end(), recorder.warnings.begin(),
                                 recorder.warnings.end());
        return response;
    };

    // Filled for installs and removals by name; it stays empty for the other kinds.
    std::set<std::string> asked;
    if (request.kind == ActionKind::Upgrade) {
        // The 0 disallows downgrades, so an installed package newer than the repository's is left
        // alone.
        if (alpm_sync_sysupgrade(h, 0) != 0) {
            response.error = libalpm_error(h);
            response.refusals.push_back(refusal("error", std::nullopt, *response.error));
        }
    } else if (installs_files(request.kind)) {
        add_files(h, request.files, response);
    } else {
        add_targets(handle, request, response, recorder.warnings, asked);
    }
    // pacman goes no further when a target failed.
    if (!response.refusals.empty()) {
        // A failed system upgrade has set the error already; otherwise the first refusal speaks
        // for all.
        if (!response.error) response.error = response.refusals.front().reason;
        return finish(models::ActionStatus::Refused);
    }

    // A failed prepare stores its list of problems here, and refusals_from_prepare frees it.
    alpm_list_t* data = nullptr;
    if (alpm_trans_prepare(h, &data) != 0) {
        // Read at once, before further libalpm calls can overwrite it.
        alpm_errno_t error = alpm_errno(h);
        response.error = fmt::format("failed to prepare transaction ({})", alpm_strerror(error));
        refusals_from_prepare(h, error, data, response);
        // Some failures come without items; this gives a refused response at least one refusal to
        // show.
        if (response.refusals.empty())
            response.refusals.push_back(refusal("error", std::nullopt, *response.error));
        return finish(models::ActionStatus::Refused);
    }
    // Done before the HoldPkg check, which goes through the planned removals and so also covers
    // dependencies removed along with the targets. A response refused for that reason still
    // carries its plan.
    fill_plan(handle, request, recorder, asked, response);

    if (request.kind == ActionKind::Remove) {
        // pacman -R asks about a HoldPkg in the list, and --noconfirm says no.
        for (const auto& removal : response.remove) {
            for (const auto& pattern : request.hold_pkgs) {
                if (::fnmatch(pattern.c_str(), removal.name.c_str(), 0) != 0) continue;
                response.refusals.push_back(
                    refusal("held_package", removal.name,
                            fmt::format("{} is designated as a HoldPkg", removal.name)));
                // One match is enough: a package that fits two patterns gets one refusal.
                break;
            }
        }
        if (!response.refusals.empty()) {
            response.error = "HoldPkg was found in target list";
            return finish(models::ActionStatus::Refused);
        }
    }
    return finish(response.install.empty() && response.remove.empty()
                      ? models::ActionStatus::NothingToDo
                      : models::ActionStatus::Possible);
}

// Finds which of `names` could go once `files` are installed, and says why the others are kept.
// Take names a and b, where installed c needs b and b needs a: the first round fails on b, which
// is kept; the second tries a alone and fails because b now stays; then nothing is left to remove.
util::Result<Removable> removable_after(const alpm::Handle& handle,
                                        const std::vector<std::string>& files,
                                        const std::vector<std::string>& names,
                                        const std::vector<std::string>& hold_pkgs) {
    alpm_handle_t* h = handle.get();
    Removable result;
    std::vector<std::string> left;
    for (const auto& name : names) {
        // A name that is not installed appears in neither list of the result.
        if (alpm_db_get_pkg(handle.local_db(), name.c_str()) == nullptr) continue;
        auto held = std::ranges::find_if(hold_pkgs, [&](const std::string& pattern) {
            return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        });
        if (held != hold_pkgs.end())
            result.kept.push_back({name, fmt::format("{} is designated as a HoldPkg", name)});
        else
            left.push_back(name);
    }
    // Each round keeps what the one before found still needed.
    while (!left.empty()) {
        // A failed prepare cannot be retried with fewer names, so each round starts afresh;
        // leaving the loop body releases the old transaction before the next one starts.
        Recorder recorder;
        Callbacks callbacks(h, recorder);
        // Without the recursive flag, dependencies of the removed packages are not added to the
        // removals.
        if (alpm_trans_init(h, ALPM_TRANS_FLAG_NOLOCK) != 0) {
            return std::unexpected(util::make_error("Failed to start a libalpm transaction",
                                                    alpm::last_error(handle)));
        }
        Transaction transaction(h);
        ActionResponse added;
        add_files(h, files, added);
        for (const auto& name : left)
            alpm_remove_pkg(h, alpm_db_get_pkg(handle.local_db(), name.c_str()));
        alpm_list_t* data = nullptr;
        if (alpm_trans_prepare(h, &data) == 0) {
            for (alpm_pkg_t* pkg : alpm::BorrowedList<alpm_pkg_t>(alpm_trans_get_remove(h))) {
                result.remove.push_back({.name = alpm_pkg_get_name(pkg),
                                         .version = alpm_pkg_get_version(pkg),
                                         .installed_size = alpm_pkg_get_isize(pkg),
                                         .why = "asked",
                                         .by = std::nullopt});
            }
            return result;
        }
        alpm_errno_t error = alpm_errno(h);
        ActionResponse refused;
        refusals_from_prepare(h, error, data, refused);
        // Comparing the sizes shows whether the round made progress. Each round returns, shortens
        // `left` or empties it, so the loop ends.
        size_t before = left.size();
        for (const auto& r : refused.refusals) {
            if (r.kind != "breaks_dependency" || !r.package) continue;
            auto it = std::ranges::find(left, *r.package);
            // The causing package may be one being installed, or one already dropped for an
            // earlier item. Neither is in `left`, so a package is kept once, with the first reason
            // found.
            if (it == left.end()) continue;
            left.erase(it);
            // With b kept because of c, the text reads "c needs it (b)".
            result.kept.push_back({*r.package, fmt::format("{} needs it ({})", r.other.value_or(""),
                                                           r.dependency.value_or(*r.package))});
        }
        if (left.size() == before) {
            // Not a dependency of another: nothing is removed, and why is said.
            std::string why =
                refused.refusals.empty()
                    ? fmt::format("failed to prepare transaction ({})", alpm_strerror(error))
                    : refused.refusals.front().reason;
            // The names still left share one reason, since the failure cannot be pinned on one of
            // them.
            for (const auto& name : left) result.kept.push_back({name, why});
            left.clear();
        }
    }
    return result;
}

}  // namespace tessera::transaction
