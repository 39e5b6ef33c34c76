// libFuzzer target for the mirror-status feed decoder: any bytes decode or
// fail cleanly, and every decoded mirror converts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "handlers/mirrors/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto feed = tessera::handlers::mirrors::decode_mirror_status(text);
    if (feed) {
        for (auto& mirror : feed->urls)
            (void)tessera::handlers::mirrors::to_mirror_status(std::move(mirror));
    }
    return 0;
}
