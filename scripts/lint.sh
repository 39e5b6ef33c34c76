#!/usr/bin/env bash
# lint.sh BUILD_DIR: fails when a C++ file differs from .clang-format's layout
# or clang-tidy (.clang-tidy's checks) finds something in src/, using the
# compile commands of BUILD_DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
cd "$root"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
# clang 16 with libstdc++ 12 needs std::expected's flags (cmake/StdExpected.cmake).
read -ra expected_flags < "$root/cmake/std_expected_flags"
extra=(-extra-arg=-std=c++2b)
for flag in "${expected_flags[@]}"; do extra+=("-extra-arg=$flag"); done
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
run-clang-tidy-16 -p "$build" -quiet -j "$(nproc)" "${extra[@]}" "$root/src/" > "$report" 2>&1 ||
  status=$?
grep -E 'error:|warning:' "$report" | sort -u || true
exit "$status"
