// libFuzzer target for the backend's own small cache files, history's log
// checkpoints and list-cache's directory listings: any bytes are refused or
// read, and what is read writes back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "log/log_checkpoint.hpp"
#include "system/cache_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto checkpoints = tessera::log::parse_checkpoints(text)) {
        auto again =
            tessera::log::parse_checkpoints(tessera::log::format_checkpoints(*checkpoints));
        if (!again || *again != *checkpoints) __builtin_trap();
    }
    if (auto listings = tessera::system::parse_listings(text)) {
        auto again = tessera::system::parse_listings(tessera::system::format_listings(*listings));
        if (!again || *again != *listings) __builtin_trap();
    }
    return 0;
}
