/*
 * Maps the keys of a JSON mirror entry to the model's fields and leaves the parsing to the shared
 * decoder; an entry without url or enabled is refused, one without comment is accepted.
 */
#include "system/entries_decode.hpp"

#include "util/json_decode.hpp"

namespace tessera::system {

namespace {

namespace json = util::json;

constexpr json::Field<models::MirrorEntry> ENTRY_FIELDS[] = {
    json::required<&models::MirrorEntry::url>("url"),
    json::required<&models::MirrorEntry::enabled>("enabled"),
    json::field<&models::MirrorEntry::comment>("comment"),
};
constexpr json::Record<models::MirrorEntry> ENTRY{"MirrorEntry", "mirror entries", ENTRY_FIELDS};

}  // namespace

util::Result<std::vector<models::MirrorEntry>> decode_mirror_entries(std::string_view text) {
    return json::decode<std::vector<models::MirrorEntry>, ENTRY>(text);
}

}  // namespace tessera::system
