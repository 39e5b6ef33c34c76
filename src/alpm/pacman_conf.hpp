#pragma once

#include <alpm.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/sysroot.hpp"

namespace tessera::alpm {

// One [repository] section of pacman.conf.
struct RepoConf {
    std::string name;
    int siglevel = 0;       // as parsed; the effective level after apply_defaults
    int siglevel_mask = 0;  // which bits the section's SigLevel lines set
    int usage = 0;
    std::vector<std::string> servers;
};

// What the backend takes from pacman.conf, read by pacman's own rules.
struct PacmanConf {
    std::optional<std::string> root_dir;
    std::optional<std::string> db_path;
    std::optional<std::string> gpg_dir;
    std::optional<std::string> log_file;
    std::vector<std::string> cache_dirs;
    std::vector<std::string> architectures;
    std::vector<std::string> ignore_pkgs;
    std::vector<std::string> ignore_groups;
    std::vector<std::string> hold_pkgs;  // HoldPkg: globs that pacman -R refuses to remove
    int siglevel = 0;
    int siglevel_mask = 0;
    std::vector<RepoConf> repos;  // in file order
    // LocalFileSigLevel: what pacman -U demands of an archive file; the
    // effective level (SigLevel's bits where it sets none) after apply_defaults.
    int local_file_siglevel = ALPM_SIG_USE_DEFAULT;
    int local_file_siglevel_mask = 0;
    // NoExtract: globs of paths (relative to the root) pacman never
    // extracts, a leading '!' excepting a path again; the last that matches decides.
    std::vector<std::string> no_extract;
};

struct IncludedFile {
    std::string path;
    std::string text;
};

// Expands the value of an Include line into the files it names, in the order
// pacman reads them, or fails as pacman would (a file it cannot read).
using IncludeResolver =
    std::function<util::Result<std::vector<IncludedFile>>(std::string_view pattern)>;

// Parses pacman.conf text as pacman 6 does: whole-line '#' comments, sections,
// Include in any section (recursing at most 10 deep), first value wins for
// RootDir, DBPath, GPGDir and LogFile, list options accumulate. `path` names
// the text in messages. Errors carry pacman's own wording as the message.
util::Result<PacmanConf> parse_pacman_conf(std::string_view text, std::string_view path,
                                           const IncludeResolver& include);

// Fills in what pacman derives after parsing: RootDir "/", DBPath and LogFile
// under RootDir, the default GPGDir and CacheDir, each repository's effective
// signature level and usage, and $repo/$arch in server addresses.
util::Status apply_defaults(PacmanConf& conf);

// The resolver pacman's own: globs the pattern under the sysroot (sorted),
// and reads each file; a pattern that matches nothing is read as a name.
IncludeResolver include_resolver(const util::Sysroot& sysroot);

// pacman's lock file, which exists while pacman changes the system: "db.lck"
// in DBPath (after apply_defaults), resolved inside the sysroot.
std::string pacman_lock_path(const util::Sysroot& sysroot, const PacmanConf& conf);

// Reads "/etc/pacman.conf" under the sysroot, Include targets (globbed,
// sorted) under it too, and applies the defaults.
util::Result<PacmanConf> read_pacman_conf(const util::Sysroot& sysroot);

}  // namespace tessera::alpm
