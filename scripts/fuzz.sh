#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang (ASan and UBSan
# on) and runs each from its seed corpus: the configuration decoder for
# SECONDS (default 60), the feed decoder and the mirror-list parser for half
# as long. Any crash, leak or undefined behaviour fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz"
mkdir -p "$out"

fuzz() {  # fuzz NAME CORPUS SECONDS SOURCE...
  local name=$1 corpus=$2 time=$3
  shift 3
  # libstdc++ 12 offers std::expected only to compilers that announce C++20
  # concepts in full; clang 16 implements what it needs but announces less.
  clang++-16 -std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$root/tests/fuzz/$name.cpp" "$@" "$root/src/util/error.cpp" -o "$out/$name"
  mkdir -p "$out/corpus-$corpus"
  cp "$root/tests/fuzz/corpus/$corpus"/* "$out/corpus-$corpus/"
  echo "== $name"
  "$out/$name" -max_total_time="$time" -print_final_stats=1 "$out/corpus-$corpus" 2>&1 | tail -3
}

fuzz config_decode_fuzz config "$seconds" "$root/src/config/codec.cpp" "$root/src/util/json_tokens.cpp"
fuzz feed_decode_fuzz feed "$((seconds / 2))" "$root/src/handlers/mirrors/feed.cpp" "$root/src/util/json_tokens.cpp"
fuzz mirror_list_fuzz mirrorlist "$((seconds / 2))" "$root/src/handlers/mirrors/mirror_list_text.cpp"
