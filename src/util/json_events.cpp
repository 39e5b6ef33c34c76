#include "util/json_events.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tessera::util::json {

namespace {

// The parser's failure in our words, with the line and column (from 1) of
// the byte it stopped at: its own text names its exception classes.
Error malformed(std::string_view text, std::size_t byte, std::string_view what) {
    std::string_view reason = "unexpected text";
    if (what.find("unexpected end of input") != std::string_view::npos) {
        reason = "the text ends before the document does";
    } else if (what.find("expected end of input") != std::string_view::npos) {
        reason = "text follows the document";
    } else if (what.find("invalid string") != std::string_view::npos) {
        reason = "a string holds a control character, a bad escape or bytes that are not UTF-8";
    } else if (what.find("invalid number") != std::string_view::npos ||
               what.find("invalid literal") != std::string_view::npos) {
        reason = "a value that is not a number, a string, true, false or null";
    }
    // Up to the byte it stopped at (counted from 1), at most the whole text.
    std::string_view before = text.substr(0, std::min(text.size(), byte > 0 ? byte - 1 : 0));
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t line_start = before.rfind('\n');
    size_t column = before.size() - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return make_error("malformed JSON at line " + std::to_string(line) + ", column " +
                      std::to_string(column) + ": " + std::string(reason));
}

// Hands each event to the innermost open frame. Containers passed over, and
// everything after a frame has failed, are only counted, so memory follows
// the nesting depth and what the frames keep.
class Feeder final : public nlohmann::json_sax<nlohmann::json> {
public:
    Feeder(std::string_view text, Frame& document) : text_(text), document_(document) {}

    // The parser's or the depth's failure first, then the first frame's.
    // Called once, at the end.
    Status outcome() {
        if (document_failure_) return std::unexpected(std::move(*document_failure_));
        if (frame_failure_) return std::unexpected(std::move(*frame_failure_));
        return {};
    }

    bool null() override { return scalar(Scalar{}); }
    bool boolean(bool value) override {
        return scalar(Scalar{.kind = Scalar::Bool, .boolean = value});
    }
    bool number_integer(number_integer_t value) override {
        return scalar(Scalar{.kind = Scalar::Signed, .signed_value = value});
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(Scalar{.kind = Scalar::Unsigned, .unsigned_value = value});
    }
    bool number_float(number_float_t value, const string_t& text) override {
        return scalar(Scalar{.kind = Scalar::Float, .float_value = value, .text = text});
    }
    bool string(string_t& value) override {
        return scalar(Scalar{.kind = Scalar::String, .text = std::move(value)});
    }
    bool binary(binary_t&) override { return scalar(Scalar{}); }  // JSON text has none

    bool key(string_t& name) override {
        if (passive()) return true;
        return check(top().key(name));
    }
    bool start_object(std::size_t) override { return start(true); }
    bool start_array(std::size_t) override { return start(false); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool parse_error(std::size_t byte, const std::string&,
                     const nlohmann::detail::exception& e) override {
        document_failure_ = malformed(text_, byte, e.what());
        return false;
    }

private:
    bool passive() const { return frame_failure_ || passed_over_ > 0; }
    Frame& top() { return frames_.empty() ? document_ : *frames_.back(); }

    bool check(Status status) {
        if (!status) frame_failure_ = std::move(status.error());
        return true;  // on to the end of the text, which may yet be malformed
    }

    bool scalar(Scalar value) {
        if (passive()) return true;
        return check(top().scalar(value));
    }

    bool start(bool object) {
        if (depth_ == MAX_DEPTH) {
            document_failure_ =
                make_error("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
            return false;
        }
        ++depth_;
        if (passive()) {
            ++passed_over_;
            return true;
        }
        auto frame = top().open(object);
        if (!frame) return check(std::unexpected(std::move(frame.error())));
        if (*frame)
            frames_.push_back(std::move(*frame));
        else
            passed_over_ = 1;
        return true;
    }

    bool end() {
        --depth_;
        if (passed_over_ > 0) {
            --passed_over_;
            return true;
        }
        if (frame_failure_) return true;
        Status closed = frames_.back()->close();
        frames_.pop_back();
        return check(std::move(closed));
    }

    std::string_view text_;
    Frame& document_;
    std::vector<std::unique_ptr<Frame>> frames_;
    size_t depth_ = 0;
    size_t passed_over_ = 0;  // open containers with no frame
    std::optional<Error> document_failure_;
    std::optional<Error> frame_failure_;
};

}  // namespace

Status feed_events(std::string_view text, Frame& document) {
    Feeder feeder(text, document);
    bool parsed = nlohmann::json::sax_parse(text, &feeder);
    Status outcome = feeder.outcome();
    if (!parsed && outcome) return failure("malformed JSON");  // the parser gave no reason
    return outcome;
}

}  // namespace tessera::util::json
