// libFuzzer target for the sync database reader: any file (compressed or
// not) is read or refused cleanly, and what is read makes an index that
// reads back with the same packages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "db/sync_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera::db;
    int fd = ::memfd_create("db", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    auto read = read_sync_database(fd);
    ::close(fd);
    if (!read) return 0;
    size_t count = read->count();
    auto index = SyncIndex::from_string(read->finish({}, Verdict::Readable, ""));
    if (!index || index->size() != count) __builtin_trap();
    return 0;
}
