#pragma once

// How every record the backend prints is written: a record's fields become
// keys in the order the fields are declared, every key is written every
// time, an absent optional value is `null`, a list is an array (`[]` when
// empty), and text that is not valid UTF-8 (an old package's description)
// has U+FFFD in place of each bad sequence. The text is compact: one line,
// no spaces between tokens; the configuration file alone is indented. It is
// written as it is made (RapidJSON's writer), never built as a tree first,
// since answers hold thousands of records.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.hpp"

namespace tessera::models {

// How a text is laid out. Indented: two spaces a level, one value a line,
// `[]` for an empty list, and control characters escaped with lower-case hex
// (the form the configuration file has always had).
enum class JsonForm { OneLine, Indented };

// Writes one JSON text, through RapidJSON's writer (kept out of this header).
class JsonWriter {
public:
    explicit JsonWriter(JsonForm form = JsonForm::OneLine);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    ~JsonWriter();

    void begin_object();
    void end_object();
    void key(std::string_view name);
    template <class T>
    void field(std::string_view name, const T& value) {
        key(name);
        write(value);
    }

    void write(bool value);
    void write(std::string_view text);
    void write(const std::string& text) { write(std::string_view(text)); }
    void write(const char* text) { write(std::string_view(text)); }
    void write(double value);  // JSON has no NaN or infinity: null for them
    void write_null();
    void write_signed(int64_t value);
    void write_unsigned(uint64_t value);
    template <class T>
    requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)void write(T value) {
        if constexpr (std::is_signed_v<T>)
            write_signed(static_cast<int64_t>(value));
        else
            write_unsigned(static_cast<uint64_t>(value));
    }
    template <class T>
    void write(const std::optional<T>& value) {
        if (value)
            write(*value);
        else
            write_null();
    }
    template <class T>
    void write(const std::vector<T>& items) {
        begin_array();
        for (const auto& item : items) write(item);
        end_array();
    }
    // A record: its write_json, found by argument-dependent lookup.
    template <class T>
    requires requires(JsonWriter& w, const T& t) { write_json(w, t); }
    void write(const T& record) { write_json(*this, record); }

    std::string text() const;
    // The text with a final "\n" added in place, for printing without a
    // copy (a large answer's copies cost more than its writing).
    std::string_view line();

private:
    void begin_array();
    void end_array();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#define TESSERA_JSON_WRITE_FIELD(member) \
    tessera_json_writer.field(#member, tessera_json_record.member);

// Defines the JSON writer of a plain record: one key per listed field, named
// and ordered as listed.
#define TESSERA_JSON_RECORD(Type, ...)                                                   \
    inline void write_json(::tessera::models::JsonWriter& tessera_json_writer,           \
                           const Type& tessera_json_record) {                            \
        tessera_json_writer.begin_object();                                              \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(TESSERA_JSON_WRITE_FIELD, __VA_ARGS__)) \
        tessera_json_writer.end_object();                                                \
    }

// The compact one-line JSON text of a record, or of a list of records.
template <class Value>
util::Result<std::string> to_json_text(const Value& value) {
    JsonWriter writer;
    writer.write(value);
    return writer.text();
}

}  // namespace tessera::models
