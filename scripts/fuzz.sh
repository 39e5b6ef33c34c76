#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the configuration decoder's libFuzzer target with
# clang (ASan and UBSan on) and runs it for SECONDS (default 60) from the seed
# corpus; any crash, leak or undefined behaviour fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz"
mkdir -p "$out/corpus"
# libstdc++ 12 offers std::expected only to compilers that announce C++20
# concepts in full; clang 16 implements what it needs but announces less.
clang++-16 -std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root/tests/fuzz/config_decode_fuzz.cpp" "$root/src/config/codec.cpp" \
  "$root/src/util/error.cpp" "$root/src/util/json_tokens.cpp" -o "$out/config_decode_fuzz"
cp "$root"/tests/fuzz/corpus/config/* "$out/corpus/"
"$out/config_decode_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$out/corpus" 2>&1 | tail -5
