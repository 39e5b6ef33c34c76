// libarchive's functions that the backend calls, each loaded on its first
// call (util/shared_library.hpp says why); the compiler checks each against
// <archive.h> and <archive_entry.h>.
#include <archive.h>
#include <archive_entry.h>

#include "util/shared_library.hpp"

// clang-format off
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, const unsigned char*, archive_entry_digest, (struct archive_entry* a0, int a1), (a0, a1))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, __LA_MODE_T, archive_entry_filetype, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, la_int64_t, archive_entry_gid, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, __LA_MODE_T, archive_entry_mode, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, time_t, archive_entry_mtime, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, const char*, archive_entry_pathname, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, __LA_MODE_T, archive_entry_perm, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, la_int64_t, archive_entry_size, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_entry_size_is_set, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, const char*, archive_entry_symlink, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, la_int64_t, archive_entry_uid, (struct archive_entry* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, const char*, archive_error_string, (struct archive* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_data_block, (struct archive* a, const void**buff, size_t* size, la_int64_t* offset), (a, buff, size, offset))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_free, (struct archive* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, struct archive*, archive_read_new, (), ())
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_next_header, (struct archive* a0, struct archive_entry** a1), (a0, a1))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_open_fd, (struct archive* a0, int _fd, size_t _block_size), (a0, _fd, _block_size))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_open_memory, (struct archive* a0, const void* buff, size_t size), (a0, buff, size))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_support_filter_all, (struct archive* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_support_format_all, (struct archive* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_support_format_mtree, (struct archive* a0), (a0))
TESSERA_FORWARD(TESSERA_ARCHIVE_SONAME, int, archive_read_support_format_tar, (struct archive* a0), (a0))
// clang-format on
