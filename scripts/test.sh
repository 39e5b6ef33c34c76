#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test twice, in a
# normal build and an AddressSanitizer/UndefinedBehaviorSanitizer build, the
# unit tests in a Release build and a clang build, checks the layout and
# clang-tidy's findings, builds and checks the Arch package, and fuzzes the
# decoders and readers for FUZZ_SECONDS (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"

jobs="$(nproc)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT

# Warnings are errors here, and only here (and so in CI).
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" | tee -a "$summary"
bash "$root/scripts/lint.sh" "$root/build"

bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTESSERA_SANITIZE=ON \
  -DTESSERA_WERROR=ON
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" | tee -a "$summary"

# Release (-O3) with g++, and clang: the binary, what it installs and the
# unit tests, without a warning.
unit_build() {  # unit_build DIR CMAKE_OPTION...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DTESSERA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" --target tessera_backend tessera_unit_tests completions man_page
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L unit | tee -a "$summary"
}
unit_build "$root/build-release" -DCMAKE_BUILD_TYPE=Release
unit_build "$root/build-clang" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-16

# The Arch package, built by makepkg with Arch's flags (its check() runs the
# unit tests), and its file list and metadata.
bash "$root/tests/packaging/package_test.sh" | tee -a "$summary"

bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"

# Every run passed (a failure stops the script above): one closing line.
# ctest counts a skipped test among the passed ones and lists it as
# "NUMBER - NAME (Skipped)" under "The following tests did not run".
total=$(grep -oE 'tests failed out of [0-9]+' "$summary" | awk '{ n += $5 } END { print n + 0 }')
skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$summary" || true)
echo "tests: $((total - skipped)) passed, 0 failed, $skipped skipped"
