#!/usr/bin/env bash
# bench/files.sh [BUILD_DIR]: times the file commands side by side with
# pacman on a generated typical system with realistic file lists (1,200
# installed packages holding some 150,000 files, 15,000 sync packages whose
# .files databases list some 2 million paths): file-search against pacman -F
# warm (index present) and cold (the first search after every .files
# database was replaced, which builds the index), owner against -Qo, files
# against -Ql, verify against -Qk and verify --full against -Qkk. Prints
# medians, ratios against their targets and the number of cores. Run as
# root (pacman --sysroot). RUNS sets the number of timed runs (default 10).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$(dirname "$here")/build}")"
work="$build/bench-systems"
runs="${RUNS:-10}"
stamp=".complete-files-2"  # bump when the generator changes
dir="$work/files"
backend="$build/tessera_backend"
mkdir -p "$work"

if [[ ! -e "$dir/$stamp" ]]; then
  rm -rf "$dir"
  python3 "$here/generate_system.py" "$dir" --installed 1180 --foreign 20 --files 91 \
    --repo core:300 --repo extra:14000 --repo multilib:700
  touch "$dir/$stamp"
fi
installed_files=$(cat "$dir"/var/lib/pacman/local/*/files | grep -c -v -e '^%' -e '^$')
sync_files=$(for db in "$dir"/var/lib/pacman/sync/*.files; do
  bsdtar -xOf "$db" '*/files'; done | grep -c -v -e '^%' -e '^$')
cores=$(nproc)
echo "== files: $installed_files installed files, $sync_files repository file entries," \
  "$cores cores (the machine may be shared)"

ours="$backend --sysroot $dir"
# A package of extra with a name of its own, one of its files, and an
# installed package with a list of typical length.
pkg=$(pacman --sysroot "$dir" -Qq | grep '^extra-' | sed -n 10p)
file=$(pacman --sysroot "$dir" -Qlq "$pkg" | grep -v '/$' | head -1)
name=$(basename "$file")
echo "   file-search $name, owner $file, files $pkg ($(pacman --sysroot "$dir" -Qlq "$pkg" | wc -l) entries)"

$ours file-search "$name" >/dev/null  # the index, built once for the warm figures
python3 "$here/rounds.py" -N --style none --warmup 2 --runs "$runs" --export-json "$work/files-warm.json" \
  -n file-search "$ours file-search $name" \
  -n pacman-F "pacman --sysroot $dir -F $name" \
  -n file-search-path "$ours file-search /$file" \
  -n pacman-F-path "pacman --sysroot $dir -F /$file" \
  -n owner "$ours owner /$file" \
  -n pacman-Qo "pacman --sysroot $dir -Qo /$file" \
  -n files "$ours files $pkg --limit 100000" \
  -n pacman-Ql "pacman --sysroot $dir -Ql $pkg" >/dev/null 2>&1
echo "  warm (index present):"
python3 "$here/summarize.py" "$work/files-warm.json" "file-search/pacman-F<=0.02" \
  "file-search-path/pacman-F-path<=0.02" "owner/pacman-Qo<=0.5" "files/pacman-Ql<=1.0"

# Cold: every .files database replaced (a new file renamed over the old, as
# pacman -Fy does), so that the search rebuilds every index.
replace="for db in $dir/var/lib/pacman/sync/*.files; do cp \$db \$db.new && mv \$db.new \$db; done"
python3 "$here/rounds.py" -N --style none --warmup 1 --runs "$((runs / 2 + 1))" --export-json "$work/files-cold.json" \
  --prepare "sh -c '$replace'" \
  -n cold-file-search "$ours file-search $name" \
  -n pacman-F "pacman --sysroot $dir -F $name" >/dev/null 2>&1
echo "  cold (every .files database replaced):"
python3 "$here/summarize.py" "$work/files-cold.json" "cold-file-search/pacman-F<=1.0"

python3 "$here/rounds.py" -N -i --style none --warmup 1 --runs "$((runs / 2 + 1))" --export-json "$work/files-verify.json" \
  -n verify "$ours verify" \
  -n pacman-Qk "pacman --sysroot $dir -Qk" \
  -n verify-full "$ours verify --full" \
  -n pacman-Qkk "pacman --sysroot $dir -Qkk" >/dev/null 2>&1
target=$( ((cores >= 8)) && echo 0.25 || echo 0.6)
echo "  verify ($cores cores):"
python3 "$here/summarize.py" "$work/files-verify.json" "verify/pacman-Qk<=0.5" \
  "verify-full/pacman-Qkk<=$target"

$ours verify --full | python3 -c 'import json,sys; r=json.load(sys.stdin); print("   verify --full:", r["total_files"], "files,", r["total_problems"], "altered")'
