#!/usr/bin/env bash
# Installs the dependencies, builds, and lists the packages of the bundled
# sample system (a real Arch system of 2017) as the page would ask for them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"$root/build/tessera_backend" --sysroot "$root/sample" list-installed \
  --sort-by size --sort-dir desc --offset 0 --limit 10
