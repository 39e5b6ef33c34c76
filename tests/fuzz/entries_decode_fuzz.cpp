// libFuzzer target for the decoder of save-mirrors' input: any bytes decode
// or fail cleanly, and what decodes is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/entries_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessera::system::decode_mirror_entries;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = decode_mirror_entries(text);
    if (entries) {
        auto written = tessera::models::to_json_text(*entries);
        if (!written) __builtin_trap();
        auto again = decode_mirror_entries(*written);
        if (!again || *again != *entries) __builtin_trap();
    }
    return 0;
}
