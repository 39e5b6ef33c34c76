/*
 * Words the errors that the decoding templates of the header report. A message joins what was
 * found, often from describe, with what was expected and, through `where`, the place of the value.
 * Callers match these texts, so a change of wording here changes behaviour elsewhere.
 */
#include "util/json_decode.hpp"

#include "util/text.hpp"

namespace tessera::util::json {

namespace {

std::string quoted(std::string_view key) { return concat({"`", key, "`"}); }

// " for `enabled`", " in `ignored_packages`" or nothing.
std::string where(const Place& place) {
    // A list that is itself the document has no key, so its elements get no place either.
    if (place.key.empty()) return "";
    if (place.kind == Place::Field) return " for " + quoted(place.key);
    if (place.kind == Place::Element) return " in " + quoted(place.key);
    return "";
}

}  // namespace

// Floats are shown from their text, as std::to_string would force six decimals. Strings go in as
// they are, without escaping.
std::string describe(const Scalar& value) {
    switch (value.kind) {
        case Scalar::Null:
            return "null";
        case Scalar::Bool:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Scalar::Signed:
            return "integer `" + std::to_string(value.signed_value) + "`";
        case Scalar::Unsigned:
            return "integer `" + std::to_string(value.unsigned_value) + "`";
        case Scalar::Float:
            return "floating point `" + value.text + "`";
        case Scalar::String:
            return "string \"" + value.text + "\"";
    }
    // Reached only when the kind matches none of the cases.
    return "a value";
}

std::string_view describe_container(bool object) { return object ? "an object" : "an array"; }

std::unexpected<Error> wrong_type(std::string_view found, std::string_view expected,
                                  const Place& place) {
    return failure("invalid type: " + std::string(found) + ", expected " + std::string(expected) +
                   where(place));
}

// For a value of the right kind but out of range: -1 for an unsigned field `n` gives "invalid
// value: integer `-1`, expected a non-negative integer for `n`". Another kind altogether goes to
// wrong_type.
std::unexpected<Error> wrong_value(std::string_view found, std::string_view expected,
                                   const Place& place) {
    return failure("invalid value: " + std::string(found) + ", expected " + std::string(expected) +
                   where(place));
}

std::unexpected<Error> unknown_variant(std::string_view name, std::string_view choices,
                                       const Place& place) {
    // Only the name is quoted here; `choices` comes from the enum's table with its quotes in
    // place.
    return failure("unknown variant " + quoted(name) + ", expected " + std::string(choices) +
                   where(place));
}

std::unexpected<Error> wrong_record_type(std::string_view found, std::string_view record,
                                         const Place& place) {
    return failure("invalid type: " + std::string(found) + ", expected struct " +
                   std::string(record) + (place.kind == Place::Field ? where(place) : ""));
}

// `record` is the place of the record holding the key, not of the key's value, hence " in " where
// `where` would say " for ".
std::unexpected<Error> duplicate_field(std::string_view name, const Place& record) {
    return failure("duplicate field " + quoted(name) +
                   (record.kind == Place::Field ? " in " + quoted(record.key) : ""));
}

std::unexpected<Error> missing_field(std::string_view name) {
    return failure("missing field " + quoted(name));
}

// For too many values `length` is the position of the first one in excess, not the array's full
// length: six values for four fields report 5, as reading stops there. Too few, an error only for
// Exactly, report the true count.
std::unexpected<Error> wrong_length(size_t length, std::string_view record, size_t fields,
                                    Positional positional) {
    std::string found = "invalid length " + std::to_string(length);
    if (positional == Positional::AtMost) {
        return failure(found + ", expected at most " + std::to_string(fields) +
                       " elements in struct " + std::string(record));
    }
    return failure(found + ", expected struct " + std::string(record) + " with " +
                   std::to_string(fields) + " elements");
}

}  // namespace tessera::util::json
