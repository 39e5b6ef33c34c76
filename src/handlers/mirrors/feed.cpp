/*
 * Turns the JSON text of the mirror-status feed into records, then each record into the form the
 * commands report. The field tables drive the decoder, with STATUS as the entry point and MIRROR
 * used for its nested list. Decoding keeps absent values absent; defaults are chosen only in
 * to_mirror_status.
 */
#include "handlers/mirrors/feed.hpp"

#include "util/json_decode.hpp"

namespace tessera::handlers::mirrors {

namespace {

namespace json = util::json;

// Only the address is required; a mirror lacking any other key still decodes, with that member
// left empty.
constexpr json::Field<ApiMirror> MIRROR_FIELDS[] = {
    json::required<&ApiMirror::url>("url"),
    json::field<&ApiMirror::country>("country"),
    json::field<&ApiMirror::country_code>("country_code"),
    json::field<&ApiMirror::last_sync>("last_sync"),
    json::field<&ApiMirror::delay>("delay"),
    json::field<&ApiMirror::score>("score"),
    json::field<&ApiMirror::completion_pct>("completion_pct"),
    json::field<&ApiMirror::active>("active"),
    json::field<&ApiMirror::ipv4>("ipv4"),
    json::field<&ApiMirror::ipv6>("ipv6"),
};
constexpr json::Record<ApiMirror> MIRROR{"ApiMirror", "mirrors", MIRROR_FIELDS,
                                         json::Positional::Exactly};

// MIRROR is a template argument here, so it has to be defined above this table.
constexpr json::Field<ApiMirrorStatus> STATUS_FIELDS[] = {
    json::required<&ApiMirrorStatus::urls, MIRROR>("urls"),
    json::field<&ApiMirrorStatus::last_check>("last_check"),
};
constexpr json::Record<ApiMirrorStatus> STATUS{"ApiMirrorStatus", "mirror statuses", STATUS_FIELDS,
                                               json::Positional::Exactly};

}  // namespace

util::Result<ApiMirrorStatus> decode_mirror_status(std::string_view text) {
    return json::decode<ApiMirrorStatus, STATUS>(text);
}

// Missing flags become false, while a missing delay, score or percentage stays absent: a mirror
// without `active` is reported as inactive, but one without `score` does not get a score of 0.
models::MirrorStatus to_mirror_status(ApiMirror&& m) {
    return models::MirrorStatus{
        .url = std::move(m.url),
        .country = std::move(m.country),
        .country_code = std::move(m.country_code),
        .last_sync = std::move(m.last_sync),
        .delay = m.delay,
        .score = m.score,
        .completion_pct = m.completion_pct,
        .active = m.active.value_or(false),
        .ipv4 = m.ipv4.value_or(false),
        .ipv6 = m.ipv6.value_or(false),
    };
}

}  // namespace tessera::handlers::mirrors
