/*
 * Turns a sequence of write calls into JSON text, appended to one RapidJSON buffer as the calls
 * arrive, so the order of calls is the order of the text. The constructor picks one of two writers
 * over that buffer, and structure, numbers, booleans and nulls reach it through one dispatch
 * helper. Strings take their own path, because the indented form quotes them itself. Text values
 * are checked for UTF-8 first, while keys go through unchecked. Callers must balance begin and end
 * calls and put a key before each value in an object.
 */
#include "models/json.hpp"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessera::models {

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF.
bool is_well_formed(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only code
        // points past U+10FFFF, so they get length 0, as does a continuation byte in lead
        // position.
        size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        // Must come before the read of s[i + 1]: a text ending in a lone 0xc3 has i + 2 > n and is
        // rejected here.
        if (length == 0 || i + length > n) return false;
        unsigned char second = s[i + 1];
        // Four lead bytes narrow the range of the second byte: e0 80 would be overlong, ed a0
        // would begin the surrogate U+D800, f0 80 would be overlong, and f4 90 would begin
        // U+110000.
        unsigned char low = 0x80, high = 0xbf;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
        if (second < low || second > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xbf) return false;
        }
        i += length;
    }
    return true;
}

// A quoted string as the indented form writes it: RapidJSON's escapes, but
// \u00xx in lower case.
std::string quoted_lower_hex(std::string_view text) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass the `< 0x20`
        // test below; the unsigned copy keeps it out.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += HEX[byte >> 4];
                    out += HEX[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// RapidJSON 1.1.0 (Debian 12's) offsets its empty stacks' null pointers on
// their first push, which is harmless but undefined: this file alone is
// built without that one sanitizer check (src/CMakeLists.txt).
struct JsonWriter::Impl {
    // Declared before the writers, which keep a pointer to it, so that it is destroyed after them.
    rapidjson::StringBuffer buffer;
    // The constructor fills exactly one of these two; the helpers test only `indented` and
    // otherwise dereference `one_line`.
    std::optional<rapidjson::Writer<rapidjson::StringBuffer>> one_line;
    std::optional<rapidjson::PrettyWriter<rapidjson::StringBuffer>> indented;

    // Calls `write` with the writer of this text's form.
    template <class Write>
    void with(Write write) {
        if (indented)
            write(*indented);
        else
            write(*one_line);
    }
    // A key or a string value, well-formed UTF-8.
    void string(std::string_view text) {
        if (indented) {
            std::string quoted = quoted_lower_hex(text);
            // RawValue copies the bytes without escaping them again but still adds the comma,
            // colon and indentation. The string type matters for keys, since RapidJSON asserts
            // that a key is a string.
            indented->RawValue(quoted.data(), quoted.size(), rapidjson::kStringType);
        } else {
            one_line->String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        }
    }
};

JsonWriter::JsonWriter(JsonForm form) : impl_(std::make_unique<Impl>()) {
    if (form == JsonForm::Indented)
        impl_->indented.emplace(impl_->buffer).SetIndent(' ', 2);
    else
        impl_->one_line.emplace(impl_->buffer);
}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
JsonWriter::~JsonWriter() = default;

void JsonWriter::begin_object() {
    impl_->with([](auto& writer) { writer.StartObject(); });
}
void JsonWriter::end_object() {
    impl_->with([](auto& writer) { writer.EndObject(); });
}
void JsonWriter::begin_array() {
    impl_->with([](auto& writer) { writer.StartArray(); });
}
void JsonWriter::end_array() {
    impl_->with([](auto& writer) { writer.EndArray(); });
}
// RapidJSON tells a key from a value by its position in the object, so both can share one string
// path.
void JsonWriter::key(std::string_view name) { impl_->string(name); }
void JsonWriter::write(bool value) {
    impl_->with([value](auto& writer) { writer.Bool(value); });
}
void JsonWriter::write_null() {
    impl_->with([](auto& writer) { writer.Null(); });
}
void JsonWriter::write_signed(int64_t value) {
    impl_->with([value](auto& writer) { writer.Int64(value); });
}
void JsonWriter::write_unsigned(uint64_t value) {
    impl_->with([value](auto& writer) { writer.Uint64(value); });
}
void JsonWriter::write(double value) {
    impl_->with([value](auto& writer) {
        // With its default flags RapidJSON's Double refuses NaN and infinity, which would leave a
        // key with no value after it.
        if (std::isfinite(value))
            writer.Double(value);
        else
            writer.Null();
    });
}
std::string JsonWriter::text() const {
    return {impl_->buffer.GetString(), impl_->buffer.GetSize()};
}
// Call this last: the newline stays in the buffer, so a second call adds another and text() would
// include it. The view points into the buffer and is valid only until the next write or the
// writer's destruction.
std::string_view JsonWriter::line() {
    impl_->buffer.Put('\n');
    return {impl_->buffer.GetString(), impl_->buffer.GetSize()};
}

void JsonWriter::write(std::string_view text) {
    if (is_well_formed(text)) {
        impl_->string(text);
        return;
    }
    // The rare broken text: nlohmann's replacement of each bad sequence,
    // the rule this output has always followed.
    std::string quoted = nlohmann::json(std::string(text))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Parsing removes the quotes and escapes that dump added, so string() can apply those of the
    // chosen form. Bytes 61 ff 62 arrive here as a, U+FFFD, b.
    impl_->string(nlohmann::json::parse(quoted).get<std::string>());
}

}  // namespace tessera::models
