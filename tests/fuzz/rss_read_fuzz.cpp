// libFuzzer target for the RSS reader: any bytes read or fail cleanly, and
// nothing read is left unbounded (the reader never expands an entity).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "feeds/rss.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto feed = tessera::feeds::read_rss(text);
    if (feed) {
        size_t kept = 0;
        for (const auto& item : feed->items) {
            kept += item.title.size() + item.link.value_or("").size() +
                    item.author.value_or("").size() + item.summary.value_or("").size();
        }
        // Decoding makes text shorter or keeps it: references are longer than
        // what they stand for, and white space only collapses.
        if (kept > size * 4) __builtin_trap();
    }
    return 0;
}
