// libFuzzer target for the local database's file lists and mtrees: any text
// is read or refused cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/local_files.hpp"
#include "system/package_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    LocalFiles lists = parse_local_files(text);
    size_t total = lists.files.size() + lists.backup.size();
    if (auto mtree = tessera::system::read_mtree(text)) {
        for (const auto& file : *mtree) total += file.path.size() + file.link.size();
    }
    return total == 1 ? 1 : 0;
}
