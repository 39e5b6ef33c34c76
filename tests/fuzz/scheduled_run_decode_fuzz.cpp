// libFuzzer target for the decoder of the saved last-run record: any bytes
// decode or fail cleanly, and a decoded record, written, reads back to a
// record written the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/scheduled_run_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::models;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = decode_scheduled_run(text);
    if (record) {
        auto written = to_json_text(*record);
        if (!written) __builtin_trap();
        auto again = decode_scheduled_run(*written);
        if (!again) __builtin_trap();
        auto rewritten = to_json_text(*again);
        if (!rewritten || *rewritten != *written) __builtin_trap();
    }
    return 0;
}
