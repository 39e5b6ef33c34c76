#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang (ASan and UBSan
# on) and runs each from its seed corpus: the decoders of the configuration,
# the feed, save-mirrors' input, the last-run record and the advisory list
# (with its matching), the mirror-list parser, the RSS reader, the sync
# index (and local index) and sync database readers, history's checkpoints
# and list-cache's listings, the files index and the reader of
# ".files" databases, the local database's file lists and mtrees, the
# pacman.conf reader with its includes, pacman's log reader, and the
# version order and dependency parser against libalpm's own, the time shared so that all of them together run for twice
# SECONDS (default 60: 120 s in all). Any crash, leak or undefined
# behaviour fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz"
mkdir -p "$out"

# Findings (crash-*, oom-*, leak-*, timeout-*) go here, never into the tree.
artifacts="$out/artifacts"
mkdir -p "$artifacts"
# clang 16 with libstdc++ 12 needs std::expected's flags (cmake/StdExpected.cmake).
read -ra expected_flags < "$root/cmake/std_expected_flags"

# What libalpm can do, which the pacman.conf reader takes from the build.
clang++-16 "$root/cmake/alpm_capabilities.cpp" -lalpm -o "$out/alpm_capabilities"
capabilities="$("$out/alpm_capabilities")"

version="$(sed -n 's/^project(tessera_backend VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

fuzz() {  # fuzz NAME CORPUS SECONDS SOURCE... [-lLIBRARY...]
  local name=$1 corpus=$2 time=$3
  shift 3
  clang++-16 -std=c++2b -O1 -g "${expected_flags[@]}" \
    -DTESSERA_VERSION="\"$version\"" -DTESSERA_ALPM_CAPABILITIES="$capabilities" \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$root/tests/fuzz/$name.cpp" "$@" "$root/src/util/error.cpp" -o "$out/$name"
  mkdir -p "$out/corpus-$corpus"
  cp "$root/tests/fuzz/corpus/$corpus"/* "$out/corpus-$corpus/"
  echo "== $name"
  "$out/$name" -max_total_time="$time" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$out/corpus-$corpus" 2>&1 | tail -3
}

# RapidJSON 1.1.0 offsets a null pointer on its first push (harmless, but
# undefined): the writer is built apart, spared that one check.
clang++-16 -std=c++2b -O1 -g "${expected_flags[@]}" -c \
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=pointer-overflow \
  -I"$root/src" "$root/src/models/json.cpp" -o "$out/json_writer.o"
json=("$root/src/util/json_decode.cpp" "$root/src/util/json_events.cpp")
# The readers of files under the sysroot.
files=("$root/src/util/file.cpp" "$root/src/util/in_root.cpp" "$root/src/util/sysroot.cpp"
  "$root/src/util/parallel.cpp")
# Every target shares the time: one "fuzz NAME" line each below.
targets=$(grep -c '^fuzz [a-z_]*_fuzz ' "$0")
# At least a second each: libFuzzer reads 0 as no limit.
share=$((seconds * 2 / targets))
((share > 0)) || share=1
fuzz config_decode_fuzz config "$share" "$root/src/config/codec.cpp" "${json[@]}" \
  "$out/json_writer.o"
fuzz feed_decode_fuzz feed "$share" "$root/src/handlers/mirrors/feed.cpp" "${json[@]}"
fuzz entries_decode_fuzz entries "$share" "$root/src/system/entries_decode.cpp" \
  "${json[@]}" "$out/json_writer.o"
fuzz scheduled_run_decode_fuzz lastrun "$share" "$root/src/models/scheduled_run_decode.cpp" \
  "$root/src/models/status.cpp" \
  "${json[@]}" "$out/json_writer.o"
fuzz mirror_list_fuzz mirrorlist "$share" "$root/src/system/mirror_list_text.cpp"
fuzz sync_index_fuzz syncindex "$share" "$root/src/db/sync_index.cpp" \
  "$root/src/db/checked_index.cpp" -ldeflate
fuzz sync_reader_fuzz syncdb "$share" "$root/src/db/sync_reader.cpp" "$root/src/db/sync_index.cpp" \
  "$root/src/db/checked_index.cpp" \
  "$root/src/db/entry_fields.cpp" "${files[@]}" -larchive -ldeflate -lzstd
fuzz pacman_conf_fuzz pacmanconf "$share" "$root/src/alpm/pacman_conf.cpp" \
  "$root/src/util/file.cpp" "$root/src/util/host.cpp" "$root/src/util/in_root.cpp" \
  "$root/src/util/sysroot.cpp" "$root/src/util/text.cpp" -lalpm -lfmt -licuuc
fuzz version_compare_fuzz versions "$share" "$root/src/alpm/version.cpp" \
  "$root/src/alpm/dependency.cpp" -lalpm
fuzz rss_read_fuzz rss "$share" "$root/src/feeds/rss.cpp" \
  "$root/src/feeds/html_text.cpp" "$root/src/util/time.cpp" -lexpat -lfmt
fuzz advisories_decode_fuzz advisories "$share" "$root/src/feeds/advisories_decode.cpp" \
  "$root/src/feeds/advisory_match.cpp" "$root/src/alpm/version.cpp" "${json[@]}" "$out/json_writer.o" -lalpm -lfmt
fuzz cache_state_fuzz cachestate "$share" "$root/src/log/log_checkpoint.cpp" \
  "$root/src/log/log_history.cpp" "$root/src/log/log_transactions.cpp" "$root/src/log/pacman_log.cpp" \
  "$root/src/util/reverse_lines.cpp" "$root/src/util/time.cpp" "$root/src/system/cache_listing.cpp" \
  "$root/src/util/cache_files.cpp" "$root/src/util/atomic_file.cpp" "$root/src/util/file.cpp" \
  "$root/src/util/in_root.cpp" "$root/src/util/sysroot.cpp" "$root/src/util/lock.cpp" -ldeflate -lfmt
fuzz pacman_log_fuzz pacmanlog "$share" "$root/src/log/pacman_log.cpp" \
  "$root/src/log/log_transactions.cpp" "$root/src/log/log_history.cpp" \
  "$root/src/util/reverse_lines.cpp" "$root/src/util/time.cpp" -lfmt
fuzz files_index_fuzz filesindex "$share" "$root/src/db/files_index.cpp" \
  "$root/src/db/sync_index.cpp" "$root/src/db/checked_index.cpp" -ldeflate
fuzz files_reader_fuzz filesdb "$share" "$root/src/db/files_index.cpp" \
  "$root/src/db/sync_reader.cpp" "$root/src/db/sync_index.cpp" "$root/src/db/checked_index.cpp" \
  "$root/src/db/entry_fields.cpp" \
  "${files[@]}" -larchive -ldeflate -lzstd
fuzz local_lists_fuzz locallists "$share" "$root/src/db/local_files.cpp" \
  "$root/src/system/package_check.cpp" "$root/src/db/local_entries.cpp" \
  "$root/src/db/entry_fields.cpp" "$root/src/system/file_check.cpp" "$root/src/util/file.cpp" \
  "$root/src/util/sysroot.cpp" "$root/src/util/text.cpp" "$root/src/util/in_root.cpp" \
  "$root/src/util/host.cpp" "$root/src/alpm/local.cpp" "$root/src/alpm/handle.cpp" \
  "$root/src/alpm/pacman_conf.cpp" "$root/src/util/parallel.cpp" -larchive -lcrypto -lalpm -lfmt -licuuc
