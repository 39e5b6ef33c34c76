// libFuzzer target for the pacman.conf reader with its includes: the input is
// pacman.conf followed by the files it may include, each after a line
// "==> PATH"; an Include is served from them as glob would (fnmatch, sorted,
// a pattern matching nothing read as a name). Any input parses or fails
// cleanly, within the bounds of depth and size, and what parses takes the
// defaults pacman derives.
#include <fnmatch.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "alpm/pacman_conf.hpp"

namespace {

using namespace tessera;

std::map<std::string, std::string, std::less<>> split_files(std::string_view input,
                                                            std::string& conf) {
    std::map<std::string, std::string, std::less<>> files;
    std::string* current = &conf;
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view line =
            input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        input.remove_prefix(line.size());
        if (line.starts_with("==> ")) {
            std::string_view name = line.substr(4);
            if (name.ends_with('\n')) name.remove_suffix(1);
            current = &files[std::string(name)];
        } else {
            current->append(line);
        }
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string conf_text;
    auto files =
        split_files(std::string_view(reinterpret_cast<const char*>(data), size), conf_text);
    size_t served = 0;
    alpm::IncludeResolver resolver =
        [&](std::string_view pattern) -> util::Result<std::vector<alpm::IncludedFile>> {
        std::string wanted(pattern);
        std::vector<alpm::IncludedFile> matched;
        for (const auto& [name, text] : files) {  // in name order, as glob sorts
            if (::fnmatch(wanted.c_str(), name.c_str(), FNM_PATHNAME) == 0)
                matched.push_back({name, text});
        }
        if (matched.empty()) {
            auto named = files.find(wanted);
            if (named == files.end())
                return std::unexpected(util::make_error("Failed to read included file " + wanted,
                                                        "No such file or directory"));
            matched.push_back({named->first, named->second});
        }
        served += matched.size();
        return matched;
    };
    auto conf = alpm::parse_pacman_conf(conf_text, "/etc/pacman.conf", resolver);
    // 16 MiB in all, each file counted as at least 4 KiB: at most 4,096 files
    // parsed, and the rest of the one Include that went past the bound.
    if (served > 4096 + files.size()) __builtin_trap();
    if (!conf) {
        if (conf.error().message.empty()) __builtin_trap();
        return 0;
    }
    auto applied = alpm::apply_defaults(*conf);
    if (!applied) {
        if (applied.error().message.find("$arch") == std::string::npos) __builtin_trap();
        return 0;
    }
    if (!conf->root_dir || !conf->db_path || !conf->gpg_dir || !conf->log_file ||
        conf->cache_dirs.empty())
        __builtin_trap();
    for (const auto& repo : conf->repos) {
        if (repo.usage == 0) __builtin_trap();
    }
    return 0;
}
