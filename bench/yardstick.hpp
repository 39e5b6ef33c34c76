#pragma once

// What both yardstick programs do first: open libalpm on a root and register
// the sync databases named on the command line, with pacman's usual level.
#include <alpm.h>

#include <cstdio>
#include <string>

inline alpm_handle_t* open_root(const char* root, char** repos, int count) {
    std::string dbpath = std::string(root) + "/var/lib/pacman/";
    alpm_errno_t err{};
    alpm_handle_t* handle = alpm_initialize(root, dbpath.c_str(), &err);
    if (handle == nullptr) {
        std::fprintf(stderr, "alpm_initialize: %s\n", alpm_strerror(err));
        return nullptr;
    }
    int level = ALPM_SIG_PACKAGE | ALPM_SIG_DATABASE | ALPM_SIG_DATABASE_OPTIONAL;
    for (int i = 0; i < count; ++i) alpm_register_syncdb(handle, repos[i], level);
    return handle;
}
