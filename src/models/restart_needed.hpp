#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/json.hpp"

namespace tessera::models {

struct KernelPackage {
    std::string name;
    std::string version;
    std::vector<std::string> releases;  // the module directories of its vmlinuz files
};
TESSERA_JSON_RECORD(KernelPackage, name, version, releases)

struct KernelStatus {
    std::string running_release;
    std::string modules_dir;  // the running release's, the path looked at
    bool modules_present = false;
    std::vector<KernelPackage> packages;  // installed, by name
};
TESSERA_JSON_RECORD(KernelStatus, running_release, modules_dir, modules_present, packages)

struct StaleProcess {
    int64_t pid = 0;
    std::string command;             // its name (comm)
    std::vector<std::string> files;  // deleted or replaced files under /usr it maps
};
TESSERA_JSON_RECORD(StaleProcess, pid, command, files)

struct UnitProcesses {
    std::optional<std::string> unit;      // null: in no systemd unit
    std::vector<StaleProcess> processes;  // by pid
};
TESSERA_JSON_RECORD(UnitProcesses, unit, processes)

struct RestartNeededResponse {
    KernelStatus kernel;
    bool reboot_recommended = false;
    std::optional<std::string> reboot_reason;
    std::vector<UnitProcesses> units;  // by unit, processes in no unit last
    uint64_t inspected_processes = 0;
    uint64_t uninspectable_processes = 0;  // not counted in the units
    std::vector<int64_t> uninspectable_pids;
};
TESSERA_JSON_RECORD(RestartNeededResponse, kernel, reboot_recommended, reboot_reason, units,
                    inspected_processes, uninspectable_processes, uninspectable_pids)

}  // namespace tessera::models
