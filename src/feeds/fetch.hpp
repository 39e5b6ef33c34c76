#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessera::feeds {

// Where a published document comes from: an address (http or https), or a
// saved copy; neither means the command's default address.
struct DocumentSource {
    std::optional<std::string> url;
    std::optional<std::string> file;  // the caller's own path, not under the sysroot
    std::chrono::seconds timeout{30};
};

struct Document {
    std::string origin;  // the address or the path it came from, for messages
    std::string text;
};

// Reads the saved copy, or fetches the address (`default_url` when the source
// names none) over http or https, redirects included, with a 10-second
// connect limit and the source's timeout; either way at most `limit` bytes.
// A status of 400 or more is a failure. `what` names the document in
// messages: "Failed to fetch {what} from {origin}".
util::Result<Document> fetch_document(const DocumentSource& source, std::string_view default_url,
                                      std::string_view what, size_t limit);

// Whether `url` may be requested: http or https, no white space or control
// character. The address comes from the page.
bool is_requestable_url(std::string_view url);

}  // namespace tessera::feeds
