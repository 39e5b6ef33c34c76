#pragma once

// Decodes JSON text into plain records, each described by one table of its
// fields, while the text is parsed (util/json_events.hpp).
//
// From the table come both forms a record is read in: an object (key to
// field; unknown keys passed over, their values still well-formed; a key met
// twice refused) and, where the table allows it, an array of the values in
// table order. The array form and the exact wording of the messages are kept
// because configuration files written by earlier versions of the backend use
// that form, and callers match the messages ("missing field `url`",
// "invalid length 5, expected at most 4 elements in struct ScheduleConfig",
// "invalid type: null, expected a boolean for `enabled`").
//
// The types a field may have: bool, std::string, int64_t, uint64_t, double;
// an enum with its names (Names); a record with its table (Record);
// std::optional of any of these, where null is absent; std::vector of any
// but a vector. No value is coerced to another type.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.hpp"
#include "util/json_events.hpp"

namespace tessera::util::json {

// Where a value sits, which the end of a message names.
struct Place {
    enum Kind { Document, Field, Element };
    Kind kind = Document;
    std::string_view key;  // the field of the value, or of the list it is an element of
};

template <class R>
struct Field {
    std::string_view name;
    Status (*scalar)(R& record, Scalar& value, const Place& place);
    Opened (*open)(R& record, bool object, const Place& place);
    bool required = false;
};

enum class Positional {
    None,     // objects only
    AtMost,   // an array of up to one value per field; the rest keep their defaults
    Exactly,  // an array of one value per field
};

// A record's table.
template <class R>
struct Record {
    std::string_view name;    // as in "expected struct ApiMirror"
    std::string_view plural;  // as in "expected a list of mirrors"
    std::span<const Field<R>> fields;
    Positional positional = Positional::None;
};

// An enum's table: its values' names.
template <class E>
struct Names {
    std::string_view choices;  // as in "expected `check` or `upgrade`"
    std::optional<E> (*parse)(std::string_view name);
};

// The table of a type that needs none.
struct Plain {};
inline constexpr Plain PLAIN;

// How a value of type T is read, given its table: a struct with expected()
// ("a boolean") and plural() ("booleans"), and scalar() or open() or both for
// what it takes; what it lacks, it refuses.
template <class T, const auto& TABLE>
struct Value;

// How each type is read. Tables need only what is above, and field(),
// required() and decode() at the end.

// The messages, each ending with the place of the value.
std::string describe(const Scalar& value);         // "null", "integer `-1`", "string \"x\""
std::string_view describe_container(bool object);  // "an object", "an array"
std::unexpected<Error> wrong_type(std::string_view found, std::string_view expected,
                                  const Place& place);
std::unexpected<Error> wrong_value(std::string_view found, std::string_view expected,
                                   const Place& place);
std::unexpected<Error> unknown_variant(std::string_view name, std::string_view choices,
                                       const Place& place);
// A record names itself, so as an element or the document it needs no place.
std::unexpected<Error> wrong_record_type(std::string_view found, std::string_view record,
                                         const Place& place);
std::unexpected<Error> duplicate_field(std::string_view name, const Place& record);
std::unexpected<Error> missing_field(std::string_view name);
std::unexpected<Error> wrong_length(size_t length, std::string_view record, size_t fields,
                                    Positional positional);

template <class V, class T>
Status read_scalar(T& out, Scalar& value, const Place& place) {
    if constexpr (requires { V::scalar(out, value, place); })
        return V::scalar(out, value, place);
    else
        return wrong_type(describe(value), V::expected(), place);
}

template <class V, class T>
Opened read_container(T& out, bool object, const Place& place) {
    if constexpr (requires { V::open(out, object, place); })
        return V::open(out, object, place);
    else
        return wrong_type(describe_container(object), V::expected(), place);
}

template <>
struct Value<bool, PLAIN> {
    static std::string expected() { return "a boolean"; }
    static std::string_view plural() { return "booleans"; }
    static Status scalar(bool& out, Scalar& value, const Place& place) {
        if (value.kind != Scalar::Bool) return wrong_type(describe(value), expected(), place);
        out = value.boolean;
        return {};
    }
};

template <>
struct Value<std::string, PLAIN> {
    static std::string expected() { return "a string"; }
    static std::string_view plural() { return "strings"; }
    static Status scalar(std::string& out, Scalar& value, const Place& place) {
        if (value.kind != Scalar::String) return wrong_type(describe(value), expected(), place);
        out = std::move(value.text);
        return {};
    }
};

template <>
struct Value<uint64_t, PLAIN> {
    static std::string expected() { return "a non-negative integer"; }
    static std::string_view plural() { return "non-negative integers"; }
    static Status scalar(uint64_t& out, Scalar& value, const Place& place) {
        if (value.kind == Scalar::Signed) return wrong_value(describe(value), expected(), place);
        if (value.kind != Scalar::Unsigned) return wrong_type(describe(value), expected(), place);
        out = value.unsigned_value;
        return {};
    }
};

template <>
struct Value<int64_t, PLAIN> {
    static std::string expected() { return "a signed 64-bit integer"; }
    static std::string_view plural() { return "signed 64-bit integers"; }
    static Status scalar(int64_t& out, Scalar& value, const Place& place) {
        if (value.kind == Scalar::Signed) {
            out = value.signed_value;
        } else if (value.kind == Scalar::Unsigned &&
                   value.unsigned_value <= static_cast<uint64_t>(INT64_MAX)) {
            out = static_cast<int64_t>(value.unsigned_value);
        } else {
            return wrong_type(describe(value), expected(), place);
        }
        return {};
    }
};

template <>
struct Value<double, PLAIN> {
    static std::string expected() { return "a number"; }
    static std::string_view plural() { return "numbers"; }
    static Status scalar(double& out, Scalar& value, const Place& place) {
        if (value.kind == Scalar::Signed)
            out = static_cast<double>(value.signed_value);
        else if (value.kind == Scalar::Unsigned)
            out = static_cast<double>(value.unsigned_value);
        else if (value.kind == Scalar::Float)
            out = value.float_value;
        else
            return wrong_type(describe(value), expected(), place);
        return {};
    }
};

template <class E, const auto& TABLE>
requires std::is_enum_v<E> && std::same_as<std::remove_cvref_t<decltype(TABLE)>, Names<E>>
struct Value<E, TABLE> {
    static std::string expected() { return "a string"; }
    static std::string_view plural() { return "strings"; }
    static Status scalar(E& out, Scalar& value, const Place& place) {
        if (value.kind != Scalar::String) return wrong_type(describe(value), expected(), place);
        auto named = TABLE.parse(value.text);
        if (!named) return unknown_variant(value.text, TABLE.choices, place);
        out = *named;
        return {};
    }
};

template <class T, const auto& TABLE>
struct Value<std::optional<T>, TABLE> {
    using Inner = Value<T, TABLE>;
    static std::string expected() { return Inner::expected(); }
    static std::string_view plural() { return Inner::plural(); }
    static Status scalar(std::optional<T>& out, Scalar& value, const Place& place) {
        if (value.kind == Scalar::Null) {
            out.reset();
            return {};
        }
        return read_scalar<Inner>(out.emplace(), value, place);
    }
    static Opened open(std::optional<T>& out, bool object, const Place& place) {
        return read_container<Inner>(out.emplace(), object, place);
    }
};

// Fills a list, element by element.
template <class T, const auto& TABLE>
class ListFrame final : public Frame {
public:
    ListFrame(std::vector<T>& out, std::string_view key) : out_(out), place_{Place::Element, key} {}
    Status key(std::string&) override { return {}; }  // an array has none
    Status scalar(Scalar& value) override {
        return read_scalar<Value<T, TABLE>>(out_.emplace_back(), value, place_);
    }
    Opened open(bool object) override {
        // The vector grows no more while the element's frame is open.
        return read_container<Value<T, TABLE>>(out_.emplace_back(), object, place_);
    }
    Status close() override { return {}; }

private:
    std::vector<T>& out_;
    Place place_;
};

template <class T, const auto& TABLE>
struct Value<std::vector<T>, TABLE> {
    static std::string expected() { return "a list of " + std::string(Value<T, TABLE>::plural()); }
    static Opened open(std::vector<T>& out, bool object, const Place& place) {
        if (object) return wrong_type(describe_container(object), expected(), place);
        out.clear();  // the list read replaces a default
        return std::make_unique<ListFrame<T, TABLE>>(out, place.key);
    }
};

// Fills a record, from an object or, by position, from an array.
template <class R>
class RecordFrame final : public Frame {
public:
    RecordFrame(R& out, const Record<R>& table, const Place& place, bool object)
        : out_(out), table_(table), place_(place), object_(object), seen_(table.fields.size()) {}

    Status key(std::string& name) override {
        current_ = UNKNOWN;
        for (size_t i = 0; i < table_.fields.size() && current_ == UNKNOWN; ++i) {
            if (table_.fields[i].name == name) current_ = i;
        }
        bool again = current_ == UNKNOWN ? !unknown_keys_.insert(name).second : seen_[current_];
        if (again) return duplicate_field(name, place_);
        if (current_ != UNKNOWN) seen_[current_] = true;
        return {};
    }

    Status scalar(Scalar& value) override {
        auto field = next();
        if (!field) return std::unexpected(std::move(field.error()));
        if (*field == nullptr) return {};
        return (*field)->scalar(out_, value, {Place::Field, (*field)->name});
    }

    Opened open(bool object) override {
        auto field = next();
        if (!field) return std::unexpected(std::move(field.error()));
        if (*field == nullptr) return nullptr;
        return (*field)->open(out_, object, {Place::Field, (*field)->name});
    }

    Status close() override {
        if (!object_ && table_.positional == Positional::Exactly &&
            position_ < table_.fields.size()) {
            return wrong_length(position_, table_.name, table_.fields.size(), table_.positional);
        }
        for (size_t i = 0; i < table_.fields.size(); ++i) {
            if (table_.fields[i].required && !seen_[i]) return missing_field(table_.fields[i].name);
        }
        return {};
    }

private:
    static constexpr size_t UNKNOWN = SIZE_MAX;

    // The field the value now coming belongs to; null for an unknown key.
    Result<const Field<R>*> next() {
        if (object_) return current_ == UNKNOWN ? nullptr : &table_.fields[current_];
        if (position_ == table_.fields.size()) {
            return wrong_length(position_ + 1, table_.name, table_.fields.size(),
                                table_.positional);
        }
        seen_[position_] = true;
        return &table_.fields[position_++];
    }

    R& out_;
    const Record<R>& table_;
    Place place_;
    bool object_;
    std::vector<bool> seen_;
    std::set<std::string> unknown_keys_;  // a key met twice is refused even if unknown
    size_t current_ = UNKNOWN;            // object form: the field of the last key
    size_t position_ = 0;                 // array form: the values so far
};

template <class R, const auto& TABLE>
requires std::same_as<std::remove_cvref_t<decltype(TABLE)>, Record<R>>
struct Value<R, TABLE> {
    static std::string expected() { return "struct " + std::string(TABLE.name); }
    static std::string_view plural() { return TABLE.plural; }
    static Status scalar(R&, Scalar& value, const Place& place) {
        return wrong_record_type(describe(value), TABLE.name, place);
    }
    static Opened open(R& out, bool object, const Place& place) {
        if (!object && TABLE.positional == Positional::None)
            return wrong_record_type(describe_container(object), TABLE.name, place);
        return std::make_unique<RecordFrame<R>>(out, TABLE, place, object);
    }
};

template <class P>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

template <auto MEMBER, class V>
Status scalar_member(typename MemberOf<decltype(MEMBER)>::Record& record, Scalar& value,
                     const Place& place) {
    return read_scalar<V>(record.*MEMBER, value, place);
}

template <auto MEMBER, class V>
Opened open_member(typename MemberOf<decltype(MEMBER)>::Record& record, bool object,
                   const Place& place) {
    return read_container<V>(record.*MEMBER, object, place);
}

// The table row of a member, named `name`: field<&ApiMirror::url>("url");
// TABLE is that of the member's record or enum, or of a list's elements.
template <auto MEMBER, const auto& TABLE = PLAIN>
constexpr Field<typename MemberOf<decltype(MEMBER)>::Record> field(std::string_view name) {
    using V = Value<typename MemberOf<decltype(MEMBER)>::Type, TABLE>;
    return {name, &scalar_member<MEMBER, V>, &open_member<MEMBER, V>};
}

// A row whose key must be present ("missing field `url`").
template <auto MEMBER, const auto& TABLE = PLAIN>
constexpr Field<typename MemberOf<decltype(MEMBER)>::Record> required(std::string_view name) {
    auto row = field<MEMBER, TABLE>(name);
    row.required = true;
    return row;
}

// Reads the top-level value of `text`, which fills the whole of a T; what is
// absent keeps T's defaults.
template <class T, const auto& TABLE = PLAIN>
Result<T> decode(std::string_view text) {
    class Document final : public Frame {
    public:
        explicit Document(T& out) : out_(out) {}
        Status key(std::string&) override { return {}; }  // never outside an object
        Status scalar(Scalar& value) override {
            return read_scalar<Value<T, TABLE>>(out_, value, Place{});
        }
        Opened open(bool object) override {
            return read_container<Value<T, TABLE>>(out_, object, Place{});
        }
        Status close() override { return {}; }

    private:
        T& out_;
    };
    T value{};
    Document document(value);
    if (auto fed = feed_events(text, document); !fed)
        return std::unexpected(std::move(fed.error()));
    return value;
}

}  // namespace tessera::util::json
