#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test twice, in a
# normal build and an AddressSanitizer/UndefinedBehaviorSanitizer build, and
# fuzzes the configuration decoder for FUZZ_SECONDS (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

jobs="$(nproc)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTESSERA_SANITIZE=ON
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

# The configuration decoder under libFuzzer for a bounded time.
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
