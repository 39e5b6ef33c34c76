#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang (ASan and UBSan
# on) and runs each from its seed corpus: the decoders of the configuration,
# the feed, save-mirrors' input and the last-run record, and the mirror-list
# parser, each for 2/5 of SECONDS (default 60: 24 s each, 120 s in all). Any
# crash, leak or undefined behaviour fails.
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

json=("$root/src/util/json_decode.cpp" "$root/src/util/json_events.cpp")
share=$((seconds * 2 / 5))
fuzz config_decode_fuzz config "$share" "$root/src/config/codec.cpp" "${json[@]}"
fuzz feed_decode_fuzz feed "$share" "$root/src/handlers/mirrors/feed.cpp" "${json[@]}"
fuzz entries_decode_fuzz entries "$share" "$root/src/handlers/mirrors/entries_decode.cpp" \
  "${json[@]}" "$root/src/models/json.cpp"
fuzz scheduled_run_decode_fuzz lastrun "$share" "$root/src/models/scheduled_run_decode.cpp" \
  "${json[@]}" "$root/src/models/json.cpp"
fuzz mirror_list_fuzz mirrorlist "$share" "$root/src/handlers/mirrors/mirror_list_text.cpp"
# pacman's log read as transactions: a fifth of SECONDS.
fuzz pacman_log_fuzz pacmanlog "$((seconds / 5))" "$root/src/db/pacman_log.cpp" \
  "$root/src/db/log_transactions.cpp" "$root/src/db/log_history.cpp" \
  "$root/src/util/reverse_lines.cpp"
