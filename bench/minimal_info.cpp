// The least a program can do to answer local-info: open libalpm on the root,
// register the sync databases, read every field of one installed package,
// and load sync databases only up to the first that holds its name. The
// benchmark's yardstick for local-info.
//
//   minimal_info ROOT NAME REPO...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "yardstick.hpp"

namespace {

size_t dependency_text_length(alpm_list_t* list) {
    size_t length = 0;
    for (alpm_list_t* i = list; i != nullptr; i = i->next) {
        char* text = alpm_dep_compute_string(static_cast<alpm_depend_t*>(i->data));
        length += std::string(text).size();
        std::free(text);
    }
    return length;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: minimal_info ROOT NAME REPO...\n");
        return 2;
    }
    alpm_handle_t* handle = open_root(argv[1], argv + 3, argc - 3);
    if (handle == nullptr) return 1;

    alpm_pkg_t* pkg = alpm_db_get_pkg(alpm_get_localdb(handle), argv[2]);
    if (pkg == nullptr) {
        std::fprintf(stderr, "not installed\n");
        return 1;
    }
    size_t checksum = std::string(alpm_pkg_get_version(pkg)).size();
    for (const char* text : {alpm_pkg_get_desc(pkg), alpm_pkg_get_url(pkg),
                             alpm_pkg_get_packager(pkg), alpm_pkg_get_arch(pkg)}) {
        if (text != nullptr) checksum += std::string(text).size();
    }
    checksum +=
        alpm_list_count(alpm_pkg_get_licenses(pkg)) + alpm_list_count(alpm_pkg_get_groups(pkg));
    for (alpm_list_t* list :
         {alpm_pkg_get_provides(pkg), alpm_pkg_get_depends(pkg), alpm_pkg_get_optdepends(pkg),
          alpm_pkg_get_conflicts(pkg), alpm_pkg_get_replaces(pkg)}) {
        checksum += dependency_text_length(list);
    }
    checksum += static_cast<size_t>(alpm_pkg_get_isize(pkg) + alpm_pkg_get_builddate(pkg) +
                                    alpm_pkg_get_installdate(pkg) + alpm_pkg_get_reason(pkg) +
                                    alpm_pkg_get_validation(pkg));
    const char* repo = "";
    for (alpm_list_t* i = alpm_get_syncdbs(handle); i != nullptr; i = i->next) {
        auto* db = static_cast<alpm_db_t*>(i->data);
        if (alpm_db_get_pkg(db, argv[2]) != nullptr) {
            repo = alpm_db_get_name(db);
            break;
        }
    }
    std::printf("%s %zu\n", repo, checksum);
    alpm_release(handle);
    return 0;
}
