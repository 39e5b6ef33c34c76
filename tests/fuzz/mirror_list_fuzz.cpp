// libFuzzer target for the mirror-list parser: any text parses, and what is
// written from the entries reads back as the same entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/mirror_list_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::system;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entries = parse_mirror_list(text);
    if (parse_mirror_list(format_mirror_list(entries)) != entries) __builtin_trap();
    return 0;
}
