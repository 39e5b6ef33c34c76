/*
 * Converts the package query records into JSON trees, one to_json overload per record type. The
 * signature is the one nlohmann's library looks up by argument type, so assigning a list of
 * records to a key converts each element through the overload for that element. Response records
 * therefore depend on the overloads of the records they hold. Values are copied as they stand:
 * totals are not recomputed from the lists, and optional members go through optional_value.
 */
#include "models/package.hpp"

namespace tessera::models {

// Each writer lists the keys in the order the record declares its fields.

void to_json(Json& json, const Package& r) {
    // Starting from a fresh object drops whatever the caller's value held, so no earlier key
    // survives and the subscripts below work on an object.
    json = Json::object();
    json["name"] = r.name;
    json["version"] = r.version;
    json["description"] = optional_value(r.description);
    json["installed_size"] = r.installed_size;
    json["install_date"] = optional_value(r.install_date);
    json["reason"] = r.reason;
    json["repository"] = optional_value(r.repository);
}

void to_json(Json& json, const PackageListResponse& r) {
    json = Json::object();
    // Each element goes through the Package overload above; an empty vector becomes an empty
    // array, not null.
    json["packages"] = r.packages;
    json["total"] = r.total;
    json["total_explicit"] = r.total_explicit;
    json["total_dependency"] = r.total_dependency;
    json["repositories"] = r.repositories;
    json["warnings"] = r.warnings;
}

void to_json(Json& json, const UpdateInfo& r) {
    json = Json::object();
    json["name"] = r.name;
    json["current_version"] = r.current_version;
    json["new_version"] = r.new_version;
    // Sizes are signed 64-bit numbers written as they are, with no unit conversion or formatting.
    json["download_size"] = r.download_size;
    json["current_size"] = r.current_size;
    json["new_size"] = r.new_size;
    json["repository"] = r.repository;
}

void to_json(Json& json, const UpdatesResponse& r) {
    json = Json::object();
    // Uses the UpdateInfo overload for each element, so a key changed there changes in this list
    // too.
    json["updates"] = r.updates;
    json["warnings"] = r.warnings;
}

void to_json(Json& json, const PackageDetails& r) {
    json = Json::object();
    json["name"] = r.name;
    json["version"] = r.version;
    json["description"] = optional_value(r.description);
    json["url"] = optional_value(r.url);
    json["licenses"] = r.licenses;
    json["groups"] = r.groups;
    json["provides"] = r.provides;
    json["depends"] = r.depends;
    json["optdepends"] = r.optdepends;
    json["conflicts"] = r.conflicts;
    json["replaces"] = r.replaces;
    json["installed_size"] = r.installed_size;
    json["packager"] = optional_value(r.packager);
    json["architecture"] = optional_value(r.architecture);
    // A plain integer, unlike install_date: an unset build date appears as 0 rather than as an
    // absent value.
    json["build_date"] = r.build_date;
    json["install_date"] = optional_value(r.install_date);
    json["reason"] = r.reason;
    json["validation"] = r.validation;
    json["repository"] = optional_value(r.repository);
}

void to_json(Json& json, const SyncPackageDetails& r) {
    json = Json::object();
    json["name"] = r.name;
    json["version"] = r.version;
    json["description"] = optional_value(r.description);
    json["url"] = optional_value(r.url);
    json["licenses"] = r.licenses;
    json["groups"] = r.groups;
    json["provides"] = r.provides;
    json["depends"] = r.depends;
    json["optdepends"] = r.optdepends;
    json["conflicts"] = r.conflicts;
    json["replaces"] = r.replaces;
    // A sync record carries a download size, and has no install date, reason or validation, which
    // the installed record above does have.
    json["download_size"] = r.download_size;
    json["installed_size"] = r.installed_size;
    json["packager"] = optional_value(r.packager);
    json["architecture"] = optional_value(r.architecture);
    json["build_date"] = r.build_date;
    // Assigned directly because this member is a plain string here, while in PackageDetails it is
    // optional.
    json["repository"] = r.repository;
}

void to_json(Json& json, const SearchResult& r) {
    json = Json::object();
    json["name"] = r.name;
    json["version"] = r.version;
    json["description"] = optional_value(r.description);
    json["repository"] = r.repository;
    json["installed"] = r.installed;
    // Independent of `installed`: nothing here checks that the flag and the version agree, so
    // whoever fills the record must set both.
    json["installed_version"] = optional_value(r.installed_version);
}

void to_json(Json& json, const SearchResponse& r) {
    json = Json::object();
    json["results"] = r.results;
    json["total"] = r.total;
    // The three counts are copied from the record; this function does not check that the installed
    // and not-installed counts add up to the total.
    json["total_installed"] = r.total_installed;
    json["total_not_installed"] = r.total_not_installed;
    json["repositories"] = r.repositories;
}

void to_json(Json& json, const OrphanPackage& r) {
    json = Json::object();
    json["name"] = r.name;
    json["version"] = r.version;
    json["description"] = optional_value(r.description);
    json["installed_size"] = r.installed_size;
    json["install_date"] = optional_value(r.install_date);
    json["repository"] = optional_value(r.repository);
}

void to_json(Json& json, const OrphanResponse& r) {
    json = Json::object();
    json["orphans"] = r.orphans;
    // The sum is taken from the record, not added up from the orphans' installed sizes, so the two
    // must be kept in step where the record is filled.
    json["total_size"] = r.total_size;
}

}  // namespace tessera::models
