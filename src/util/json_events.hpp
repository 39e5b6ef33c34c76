#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::util::json {

// Deeper documents are refused before anything is kept for the extra levels:
// no record of ours nests more than a few levels.
inline constexpr size_t MAX_DEPTH = 512;

// One scalar value as the parser reports it.
struct Scalar {
    enum Kind { Null, Bool, Signed, Unsigned, Float, String };
    Kind kind = Null;
    bool boolean = false;
    int64_t signed_value = 0;  // only negative numbers come as Signed
    uint64_t unsigned_value = 0;
    double float_value = 0;
    std::string text{};  // a string's value, free to be moved from, or a float as written
};

class Frame;
// The frame for an object or array about to be read, or null to pass over it.
using Opened = Result<std::unique_ptr<Frame>>;

// Receives the contents of one object or array (or of the whole document) as
// they are parsed. An object's members come as a key and then its value.
class Frame {
public:
    virtual ~Frame() = default;
    virtual Status key(std::string& name) = 0;
    virtual Status scalar(Scalar& value) = 0;
    virtual Opened open(bool object) = 0;
    // The object or array has ended.
    virtual Status close() = 0;
};

// Parses `text`, one JSON document in UTF-8, and feeds its events to
// `document`, which receives the top-level value. Text that is no such
// document fails with the parser's message, and one nested deeper than
// MAX_DEPTH with "nesting deeper than 512 levels"; both win over a frame's
// failure, so that a refused value is reported only for a document that is
// well-formed. After a frame fails, the rest of the text is only parsed.
Status feed_events(std::string_view text, Frame& document);

}  // namespace tessera::util::json
