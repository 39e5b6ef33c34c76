#!/usr/bin/env bash
# bench/after_upgrade.sh [BUILD_DIR]: times history and config-files side by
# side with what administrators run today, and history's peak memory on a
# small and a 200 MB log. Run as root (pacman --sysroot). RUNS sets the
# number of timed runs (default 20).
#   history --limit 50 on a 200 MB log   against  tail -n 2000 of it
#   config-files on the typical system   against  pacman -Qii | grep (backup lines)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$(dirname "$here")/build}")"
work="$build/bench-systems"
runs="${RUNS:-20}"
stamp=".complete-after-upgrade-1"  # bump when a generator changes
backend="$build/tessera_backend"
mkdir -p "$work"

# The typical system of bench/run.sh, with file lists, backup files and
# their .pacnew and .pacsave files.
system="$work/after-upgrade-typical"
if [[ ! -e "$system/$stamp" ]]; then
  rm -rf "$system"
  python3 "$here/generate_system.py" "$system" --installed 1180 --foreign 20 \
    --repo core:300 --repo extra:14000 --repo multilib:700
  python3 "$here/generate_config_files.py" "$system"
  touch "$system/$stamp"
fi
for size in 2000 209715200; do
  root="$work/history-$size"
  [[ -e "$root/$stamp" ]] && continue
  rm -rf "$root"
  mkdir -p "$root/etc" "$root/var/log"
  printf '[options]\nArchitecture = auto\n' > "$root/etc/pacman.conf"
  python3 "$here/generate_pacman_log.py" "$root/var/log/pacman.log" --size "$size"
  touch "$root/$stamp"
done
big="$work/history-209715200"
small="$work/history-2000"

peak_kib() {  # median peak resident memory of 5 runs, in KiB
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 3p
}

echo "== history on a $(du -m "$big/var/log/pacman.log" | cut -f1) MB log"
python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$runs" --export-json "$work/history.json" \
  -n history "$backend --sysroot $big history --limit 50" \
  -n tail-2000 "tail -n 2000 $big/var/log/pacman.log" \
  -n history-small "$backend --sysroot $small history --limit 50" \
  -n version "$backend --version" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/history.json" "history/tail-2000<=1.0" "history/version" \
  "history-small/version"
mem_big=$(peak_kib "$backend" --sysroot "$big" history --limit 50)
mem_small=$(peak_kib "$backend" --sysroot "$small" history --limit 50)
echo "  peak memory: history $mem_big KiB on the 200 MB log, $mem_small KiB on the 2 kB log:" \
  "$((mem_big - mem_small)) KiB more (target <= 8192)"

echo "== config-files on the typical system: $(grep -c . <(pacman --sysroot "$system" -Qii 2>/dev/null | grep -E '^(MODIFIED|UNMODIFIED|MISSING)')) backup files"
python3 "$here/rounds.py" --style none --warmup 3 --runs "$runs" --export-json "$work/config-files.json" \
  -n config-files "$backend --sysroot $system config-files" \
  -n pacman-Qii-grep "pacman --sysroot $system -Qii | grep -E '^(MODIFIED|UNMODIFIED|MISSING)'" \
  -n version "$backend --version" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/config-files.json" "config-files/pacman-Qii-grep<=1.0" \
  "config-files/version"
