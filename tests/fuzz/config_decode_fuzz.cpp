// libFuzzer target for the configuration decoder: any bytes must decode or
// fail cleanly, and what decodes must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/app_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = tessera::config::decode_config(text);
    if (config) {
        auto again = tessera::config::decode_config(tessera::config::encode_config(*config));
        if (!again || !(*again == *config)) __builtin_trap();
    }
    return 0;
}
