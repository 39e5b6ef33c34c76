#include "models/json.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <nlohmann/json.hpp>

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
        size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        if (length == 0 || i + length > n) return false;
        unsigned char second = s[i + 1];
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

}  // namespace

// RapidJSON 1.1.0 (Debian 12's) offsets its empty stacks' null pointers on
// their first push, which is harmless but undefined: this file alone is
// built without that one sanitizer check (src/CMakeLists.txt).
struct JsonWriter::Impl {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) {}
JsonWriter::~JsonWriter() = default;

void JsonWriter::begin_object() { impl_->writer.StartObject(); }
void JsonWriter::end_object() { impl_->writer.EndObject(); }
void JsonWriter::begin_array() { impl_->writer.StartArray(); }
void JsonWriter::end_array() { impl_->writer.EndArray(); }
void JsonWriter::key(std::string_view name) {
    impl_->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}
void JsonWriter::write(bool value) { impl_->writer.Bool(value); }
void JsonWriter::write_null() { impl_->writer.Null(); }
void JsonWriter::write_signed(int64_t value) { impl_->writer.Int64(value); }
void JsonWriter::write_unsigned(uint64_t value) { impl_->writer.Uint64(value); }
void JsonWriter::write(double value) {
    if (std::isfinite(value))
        impl_->writer.Double(value);
    else
        impl_->writer.Null();
}
std::string JsonWriter::text() const {
    return {impl_->buffer.GetString(), impl_->buffer.GetSize()};
}

void JsonWriter::write(std::string_view text) {
    if (is_well_formed(text)) {
        impl_->writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        return;
    }
    // The rare broken text: nlohmann's replacement of each bad sequence,
    // the rule this output has always followed.
    std::string quoted = nlohmann::json(std::string(text))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string replaced = nlohmann::json::parse(quoted).get<std::string>();
    impl_->writer.String(replaced.data(), static_cast<rapidjson::SizeType>(replaced.size()));
}

}  // namespace tessera::models
