// libFuzzer target for the advisory list's decoder and the matching rule:
// any bytes decode or fail cleanly, and any decoded list matches against a
// few installed versions with libalpm's version comparison.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "feeds/advisories_decode.hpp"
#include "feeds/advisory_match.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::feeds;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto groups = decode_advisories(text);
    if (!groups) return 0;
    static const std::map<std::string, std::string> installed = {
        {"a", "1.0-1"}, {"b", "1:2.0-1"}, {"openssl", "3.1.4-1"}};
    auto packages = match_advisories(*groups, [](const std::string& name) -> const char* {
        auto found = installed.find(name);
        return found == installed.end() ? nullptr : found->second.c_str();
    });
    add_pending_upgrades(packages, [](const std::string& name) -> const char* {
        return name == "a" ? "1.0-2" : nullptr;
    });
    (void)count_severities(packages);
    return 0;
}
