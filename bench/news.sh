#!/usr/bin/env bash
# bench/news.sh [BUILD_DIR]: times `news --file` on a 100-item feed and
# `advisories --file` on a 10,000-group list against Python parsing the same
# files (xml.etree, json: what feed and audit scripts use), on a typical
# generated system (1,200 installed, 15,000 sync packages) with a five-year
# pacman log of 200,000 lines. Prints medians, ratios against their targets
# and peak memory. RUNS sets the number of timed runs (default 40).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$(dirname "$here")/build}")"
work="$build/bench-systems/news"
runs="${RUNS:-40}"
stamp=".complete-1"  # bump when a generator changes
backend="$build/tessera_backend"

if [[ ! -e "$work/$stamp" ]]; then
  rm -rf "$work"
  python3 "$here/generate_system.py" "$work/system" --installed 1180 --foreign 20 \
    --repo core:300 --repo extra:14000 --repo multilib:700
  python3 "$here/generate_news.py" log "$work/system/var/log/pacman.log" --lines 200000
  python3 "$here/generate_news.py" feed "$work/feed.xml" --items 100
  python3 "$here/generate_news.py" advisories "$work/all.json" --groups 10000 --system "$work/system"
  touch "$work/$stamp"
fi
ours="$backend --sysroot $work/system"
echo "== news and advisories: feed $(stat -c %s "$work/feed.xml") bytes," \
  "list $(stat -c %s "$work/all.json") bytes, log $(stat -c %s "$work/system/var/log/pacman.log") bytes"
echo "   $($ours advisories --file "$work/all.json" | python3 -c \
  'import json,sys; r=json.load(sys.stdin); print(r["total"], "packages concerned of", r["groups"], "groups")')"
python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$runs" --export-json "$work/news.json" \
  -n news-file "$ours news --file $work/feed.xml" \
  -n python-xml-etree "python3 -c 'import sys,xml.etree.ElementTree as E; E.parse(sys.argv[1])' $work/feed.xml" \
  -n advisories-file "$ours advisories --file $work/all.json" \
  -n python-json-load "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' $work/all.json" \
  >/dev/null 2>&1
python3 "$here/summarize.py" "$work/news.json" "news-file/python-xml-etree<=0.5" \
  "advisories-file/python-json-load<=0.5"

peak_kib() {  # median peak resident memory of 5 runs, in KiB
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 3p
}
echo "  peak memory: news $(peak_kib $ours news --file "$work/feed.xml") KiB," \
  "advisories $(peak_kib $ours advisories --file "$work/all.json") KiB"
