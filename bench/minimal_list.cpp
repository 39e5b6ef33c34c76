// The least a program can do to answer list-installed: open libalpm on the
// root, register the sync databases, and for every installed package read
// name, version, description, size, install date and reason and find the
// first sync database that holds it. The benchmark's yardstick.
//
//   minimal_list ROOT REPO...
#include <cstdio>
#include <string>

#include "yardstick.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal_list ROOT REPO...\n");
        return 2;
    }
    alpm_handle_t* handle = open_root(argv[1], argv + 2, argc - 2);
    if (handle == nullptr) return 1;

    unsigned long long checksum = 0;
    size_t count = 0;
    alpm_list_t* syncdbs = alpm_get_syncdbs(handle);
    for (alpm_list_t* i = alpm_db_get_pkgcache(alpm_get_localdb(handle)); i != nullptr;
         i = i->next) {
        auto* pkg = static_cast<alpm_pkg_t*>(i->data);
        const char* name = alpm_pkg_get_name(pkg);
        const char* version = alpm_pkg_get_version(pkg);
        const char* desc = alpm_pkg_get_desc(pkg);
        checksum += static_cast<unsigned long long>(alpm_pkg_get_isize(pkg));
        checksum += static_cast<unsigned long long>(alpm_pkg_get_installdate(pkg));
        checksum += static_cast<unsigned long long>(alpm_pkg_get_reason(pkg));
        checksum += static_cast<unsigned char>(version[0]);
        if (desc != nullptr) checksum += static_cast<unsigned char>(desc[0]);
        for (alpm_list_t* j = syncdbs; j != nullptr; j = j->next) {
            auto* db = static_cast<alpm_db_t*>(j->data);
            if (alpm_db_get_pkg(db, name) != nullptr) {
                checksum += static_cast<unsigned char>(alpm_db_get_name(db)[0]);
                break;
            }
        }
        ++count;
    }
    std::printf("%zu %llu\n", count, checksum);
    alpm_release(handle);
    return 0;
}
