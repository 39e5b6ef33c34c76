// libFuzzer target for the reader of ".files" databases: any file is read
// or refused cleanly, and what is read makes a files index that opens and
// holds every package's list, sorted, entry for entry.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "db/files_index.hpp"
#include "db/sync_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    int fd = ::memfd_create("files", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    FilesIndexBuilder files;
    auto read = read_sync_database(fd, files);
    ::close(fd);
    if (!read) return 0;
    auto packages = SyncIndex::from_string(read->finish({}, Verdict::Readable, ""));
    if (!packages) __builtin_trap();
    auto index = FilesIndex::from_string(files.finish({}, Verdict::Readable, "", *packages));
    if (!index || index->package_count() != packages->size()) __builtin_trap();
    std::string previous;
    for (uint32_t p = 0; p < index->package_count(); ++p) {
        auto [first, count] = index->package_entries(p);
        for (uint32_t e = first; e < first + count; ++e) {
            PathParts parts = index->entry(e);
            std::string path = std::string(parts.dir) + std::string(parts.name);
            if (e > first && path < previous) __builtin_trap();
            auto named = index->entries_named(parts.name);
            if (std::find(named.begin(), named.end(), e) == named.end()) __builtin_trap();
            previous = std::move(path);
        }
    }
    if (index->damaged()) __builtin_trap();
    return 0;
}
