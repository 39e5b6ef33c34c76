#!/usr/bin/env bash
# lint.sh BUILD_DIR: fails when a C++ file differs from .clang-format's layout
# or clang-tidy (.clang-tidy's checks) finds something in src/, using the
# compile commands of BUILD_DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
cd "$root"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
# libstdc++ 12 offers std::expected only to compilers that announce C++20
# concepts in full; clang 16 implements what it needs but announces less.
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
run-clang-tidy-16 -p "$build" -quiet -j "$(nproc)" \
  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts \
  -extra-arg=-D__cpp_concepts=202002L "$root/src/" > "$report" 2>&1 || status=$?
grep -E 'error:|warning:' "$report" | sort -u || true
exit "$status"
