#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test twice, in a
# normal build and an AddressSanitizer/UndefinedBehaviorSanitizer build,
# checks the layout and clang-tidy's findings, and fuzzes the decoders and
# the mirror-list parser (FUZZ_SECONDS, default 60, sets how long).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

jobs="$(nproc)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT

bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" | tee -a "$summary"
bash "$root/scripts/lint.sh" "$root/build"

bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTESSERA_SANITIZE=ON
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" | tee -a "$summary"

bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"

# Both runs passed (a failure stops the script above): one closing line.
total=$(grep -oE 'tests failed out of [0-9]+' "$summary" | awk '{ n += $5 } END { print n }')
echo "tests: $total passed, 0 failed"
