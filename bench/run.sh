#!/usr/bin/env bash
# bench/run.sh [BUILD_DIR]: times the backend's commands side by side with
# pacman (and with the minimal libalpm programs of bench/) on a typical and a
# large generated system, and prints medians, ratios against their targets,
# and peak memory. Run as root (pacman --sysroot). RUNS sets the number of
# timed runs (default 20).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$(dirname "$here")/build}")"
work="$build/bench-systems"
runs="${RUNS:-20}"
stamp=".complete-3"  # bump when the generator changes
mkdir -p "$work"

declare -A repos=(
  [typical]="core:300 extra:14000 multilib:700"
  [large]="core:300 extra:20000 multilib:700 community:15000 chaotic-aur:14000 garuda:10000"
)
declare -A installed=([typical]=1200 [large]=5000)
declare -A foreign=([typical]=20 [large]=100)

for system in typical large; do
  dir="$work/$system"
  [[ -e "$dir/$stamp" ]] && continue
  rm -rf "$dir"
  args=()
  for spec in ${repos[$system]}; do args+=(--repo "$spec"); done
  python3 "$here/generate_system.py" "$dir" --installed "$((installed[$system] - foreign[$system]))" \
    --foreign "${foreign[$system]}" "${args[@]}"
  # The generator writes the files itself: check once that pacman reads
  # them as meant.
  local_count=$(pacman --sysroot "$dir" -Qq | wc -l)
  foreign_count=$(pacman --sysroot "$dir" -Qmq | wc -l)
  sync_count=$(pacman --sysroot "$dir" -Slq 2>/dev/null | wc -l)
  upgrades=$(pacman --sysroot "$dir" -Qu | wc -l)
  if ((local_count != installed[$system] || foreign_count != foreign[$system] || sync_count == 0)); then
    echo "generated $system system reads wrong: $local_count installed, $foreign_count foreign" >&2
    exit 1
  fi
  echo "generated $system: pacman sees $local_count installed ($foreign_count foreign)," \
    "$sync_count sync packages, $upgrades upgrades"
  touch "$dir/$stamp"
done

backend="$build/tessera_backend"

peak_kib() {  # median peak resident memory of 5 runs, in KiB
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 3p
}

# The configuration commands against the start-up floor of the same binary;
# systemctl is /bin/true, since no systemd runs here.
conf="$work/config"
rm -rf "$conf"
"$backend" --sysroot "$conf" ignore linux >/dev/null
echo "== configuration commands"
TESSERA_SYSTEMCTL=/bin/true python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$((runs * 3))" \
  --export-json "$work/config.json" \
  -n version --prepare true "$backend --version" \
  -n list-ignored --prepare true "$backend --sysroot $conf list-ignored" \
  -n ignore --prepare "$backend --sysroot $conf unignore bench-pkg" "$backend --sysroot $conf ignore bench-pkg" \
  -n unignore --prepare "$backend --sysroot $conf ignore bench-pkg" "$backend --sysroot $conf unignore bench-pkg" \
  -n get-schedule --prepare true "$backend --sysroot $conf get-schedule" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/config.json" "list-ignored/version<=1.2" "ignore/version<=1.2" \
  "unignore/version<=1.2" "get-schedule/version<=1.2"

# list-cache on a cache of 5,000 files beside the typical system's local
# database, against pacman -Q on the same root.
cache_root="$work/cache"
if [[ ! -e "$cache_root/$stamp" ]]; then
  rm -rf "$cache_root"
  mkdir -p "$cache_root/etc" "$cache_root/var/lib/pacman"
  cp -r "$work/typical/var/lib/pacman/local" "$cache_root/var/lib/pacman/"
  cp "$work/typical/etc/pacman.conf" "$cache_root/etc/"
  python3 "$here/generate_cache.py" "$cache_root" --packages 1500 --files 5000
  touch "$cache_root/$stamp"
fi
echo "== package cache: $(ls "$cache_root/var/cache/pacman/pkg" | wc -l) files"
python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$((runs * 2))" --export-json "$work/cache.json" \
  -n list-cache "$backend --sysroot $cache_root list-cache" \
  -n pacman-Q "pacman --sysroot $cache_root -Q" \
  -n version "$backend --version" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/cache.json" "list-cache/pacman-Q<=1.5" "list-cache/version"

# scheduled-run in check mode on the typical system with a file://
# repository, against the same work by pacman as checkupdates does it: a
# refresh into a private database directory, then -Qu on it.
sched="$work/schedule"
if [[ ! -e "$sched/$stamp" ]]; then
  rm -rf "$sched"
  mkdir -p "$sched/etc/tessera" "$sched/var/lib/pacman/sync" "$sched/var/lib/pacbench/sync" "$sched/srv/repo"
  cp -r "$work/typical/var/lib/pacman/local" "$sched/var/lib/pacman/"
  for spec in ${repos[typical]}; do
    repo="${spec%%:*}"
    mkdir -p "$sched/srv/repo/$repo"
    cp "$work/typical/var/lib/pacman/sync/$repo.db" "$sched/srv/repo/$repo/$repo.db"
    cp "$work/typical/var/lib/pacman/sync/$repo.db" "$sched/var/lib/pacman/sync/$repo.db"
  done
  sed 's|^Server = .*|Server = file:///srv/repo/$repo|' "$work/typical/etc/pacman.conf" > "$sched/etc/pacman.conf"
  echo '{"schedule":{"enabled":true,"mode":"check"}}' > "$sched/etc/tessera/config.json"
  ln -s /var/lib/pacman/local "$sched/var/lib/pacbench/local"  # as pacman sees it after its chroot
  touch "$sched/$stamp"
fi
echo "== scheduled-run (check) on the typical system"
# Every run reads the news first; here from a closed port on loopback, so
# that the figures hold the backend's own work and no network's.
export TESSERA_NEWS_URL=http://127.0.0.1:9/feeds/news/
python3 "$here/rounds.py" --style none --warmup 2 --runs "$runs" --export-json "$work/schedule.json" \
  -n scheduled-run "$backend --sysroot $sched scheduled-run" \
  -n pacman-Sy-Qu "pacman --sysroot $sched -Sy --dbpath /var/lib/pacbench; pacman --sysroot $sched -Qu --dbpath /var/lib/pacbench" \
  >/dev/null 2>&1
python3 "$here/summarize.py" "$work/schedule.json" "scheduled-run/pacman-Sy-Qu<=0.5"

# The previews of install and remove on the typical system against pacman's
# print mode on the same root: a package of extra that is not installed and
# pulls in dependencies, and an installed package that nothing requires.
typical="$work/typical"
new_pkg=""
for candidate in $(comm -23 <(pacman --sysroot "$typical" -Slq extra 2>/dev/null | sort -u) \
    <(pacman --sysroot "$typical" -Qq | sort) | tail -50); do
  if (($(pacman --sysroot "$typical" -Sp "$candidate" 2>/dev/null | wc -l) > 1)); then
    new_pkg=$candidate
    break
  fi
done
leaf=$(pacman --sysroot "$typical" -Qtq | sed -n 1p)
echo "== typical: install --dry-run $new_pkg ($(pacman --sysroot "$typical" -Sp "$new_pkg" | wc -l) packages)," \
  "remove --dry-run $leaf"
python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$runs" --export-json "$work/actions.json" \
  -n install-dry-run "$backend --sysroot $typical install --dry-run $new_pkg" \
  -n pacman-Sp "pacman --sysroot $typical -Sp $new_pkg" \
  -n remove-dry-run "$backend --sysroot $typical remove --dry-run $leaf" \
  -n pacman-Rp "pacman --sysroot $typical -Rp $leaf" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/actions.json" "install-dry-run/pacman-Sp<=1.0" \
  "remove-dry-run/pacman-Rp<=1.0"

# The mirror commands on real data: the 1,205-mirror feed against Python's
# json module (what today's feed tools use), the 809-entry official list
# against the start-up floor.
real="$(dirname "$here")/tests/data/real"
{
  feed="$real/mirrorstatus/2026-05-11-status.json"
  mirrors="$work/mirrors"
  mkdir -p "$mirrors/etc/pacman.d"
  cp "$real/mirrorlist/2025-10-21-official-all.mirrorlist" "$mirrors/etc/pacman.d/mirrorlist"
  echo "== mirror commands"
  python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$((runs * 2))" --export-json "$work/mirrors.json" \
    -n mirror-status-file "$backend mirror-status --file $feed" \
    -n python-json-load "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' $feed" \
    -n list-mirrors "$backend --sysroot $mirrors list-mirrors" \
    -n version "$backend --version" >/dev/null 2>&1
  python3 "$here/summarize.py" "$work/mirrors.json" "mirror-status-file/python-json-load<=0.5" \
    "list-mirrors/version<=1.2"
}

# BASELINE (optional) names an earlier build of the backend, for the cold
# figures against "the same command before the index"; without it they are
# against this build with TESSERA_NO_INDEX=1.
baseline="${BASELINE:-}"
for system in typical large; do
  dir="$work/$system"
  names=""
  for spec in ${repos[$system]}; do names+=" ${spec%%:*}"; done
  first_repo="${repos[$system]%%:*}"
  # An installed package of the first repository, for the detail commands.
  pkg=$(pacman --sysroot "$dir" -Qq | grep "^$first_repo-" | head -1)
  ours="$backend --sysroot $dir"
  page="list-installed --sort-by size --sort-dir desc --offset 50 --limit 50"
  typical=$([[ $system == typical ]] && echo 1 || echo 0)
  pick() { [[ $typical == 1 ]] && echo "$1" || echo "$2"; }
  $ours check-updates >/dev/null  # the index, built once for the warm figures
  echo "== $system: ${installed[$system]} installed, ${repos[$system]}; detail commands on $pkg"
  python3 "$here/rounds.py" -N --style none --warmup 2 --runs "$runs" --export-json "$work/$system.json" \
    -n list-installed "$ours $page" \
    -n list-installed-search "$ours $page --search editor" \
    -n minimal_list "$build/bench/minimal_list $dir$names" \
    -n pacman-Qm "pacman --sysroot $dir -Qm" \
    -n pacman-Q "pacman --sysroot $dir -Q" \
    -n check-updates "$ours check-updates" \
    -n pacman-Qu "pacman --sysroot $dir -Qu" \
    -n search-word "$ours search editor --limit 50" \
    -n pacman-Ss-word "pacman --sysroot $dir -Ss editor" \
    -n search-all "$ours search '' --limit 50" \
    -n pacman-Ss-all "pacman --sysroot $dir -Ss" \
    -n orphans "$ours orphans" \
    -n pacman-Qdtq "pacman --sysroot $dir -Qdtq" \
    -n local-info "$ours local-info $pkg" \
    -n minimal_info "$build/bench/minimal_info $dir $pkg$names" \
    -n pacman-Qi "pacman --sysroot $dir -Qi $pkg" \
    -n sync-info "$ours sync-info $pkg" \
    -n pacman-Si "pacman --sysroot $dir -Si $pkg" >/dev/null 2>&1
  echo "  warm (index present):"
  python3 "$here/summarize.py" "$work/$system.json" \
    "check-updates/pacman-Qu<=$(pick 0.15 0.10)" "check-updates/pacman-Q<=1.5" \
    "list-installed/pacman-Qm<=$(pick 0.08 0.05)" "list-installed-search/pacman-Qm" \
    "list-installed/minimal_list" "search-word/pacman-Ss-word<=$(pick 0.15 0.10)" \
    "search-all/pacman-Ss-all<=$(pick 0.30 0.20)" "sync-info/pacman-Si<=$(pick 0.10 0.05)" \
    "orphans/pacman-Qdtq<=$(pick 0.25 0.05)" "local-info/minimal_info" \
    "local-info/pacman-Qi<=$(pick 0.5 0.2)"

  # Cold: the first command after every database was replaced (a new file
  # renamed over the old, as pacman -Sy does) and a local desc rewritten (as
  # pacman -D does), which rebuilds every index.
  descs=("$dir"/var/lib/pacman/local/*/desc)
  desc=${descs[0]}
  # (dated a minute back: a desc changed in the last seconds is read, but its
  # index not saved, and the figures would miss the write)
  replace="for db in $dir/var/lib/pacman/sync/*.db; do cp \$db \$db.new && mv \$db.new \$db; done; touch -d \"1 minute ago\" $desc"
  before="${baseline:-env TESSERA_NO_INDEX=1 $backend}"
  # One run of both, command by command, the same preparation before each,
  # so that both sides start from the same page cache (the new database
  # files not yet written back) and the same moment of the machine.
  python3 "$here/rounds.py" -N --style none --warmup 1 --runs "$((runs / 2 + 1))" \
    --export-json "$work/$system-cold.json" --prepare "sh -c '$replace'" \
    -n cold-check-updates "$ours check-updates" \
    -n before-check-updates "$before --sysroot $dir check-updates" \
    -n cold-list-installed "$ours $page" \
    -n before-list-installed "$before --sysroot $dir $page" \
    -n cold-search-word "$ours search editor --limit 50" \
    -n before-search-word "$before --sysroot $dir search editor --limit 50" \
    -n cold-search-all "$ours search '' --limit 50" \
    -n before-search-all "$before --sysroot $dir search '' --limit 50" \
    -n cold-sync-info "$ours sync-info $pkg" \
    -n before-sync-info "$before --sysroot $dir sync-info $pkg" \
    -n cold-orphans "$ours orphans" \
    -n before-orphans "$before --sysroot $dir orphans" \
    -n cold-local-info "$ours local-info $pkg" \
    -n before-local-info "$before --sysroot $dir local-info $pkg" >/dev/null 2>&1
  echo "  cold (every database replaced), against ${baseline:-this build without the index}:"
  python3 "$here/summarize.py" "$work/$system-cold.json" \
    "cold-check-updates/before-check-updates<=1.0" \
    "cold-list-installed/before-list-installed<=1.0" "cold-search-word/before-search-word<=1.0" \
    "cold-search-all/before-search-all<=1.0" "cold-sync-info/before-sync-info<=1.0" \
    "cold-orphans/before-orphans<=1.0" "cold-local-info/before-local-info<=1.0" | grep ' / '
  echo "  cold, against pacman's same command (from the warm run above):"
  python3 "$here/summarize.py" "$work/$system-cold.json,$work/$system.json" \
    "cold-check-updates/pacman-Qu<=$(pick 0.5 0.4)" "cold-list-installed/pacman-Qm<=$(pick 0.5 0.4)" \
    "cold-search-word/pacman-Ss-word<=$(pick 0.5 0.4)" | grep ' / '

  $ours check-updates >/dev/null
  echo "  peak memory, warm (KiB; target <= $(pick 0.50 0.30) of pacman's for the page, search and check-updates):"
  for pair in "check-updates|-Qu" "$page|-Qm" "search editor --limit 50|-Ss editor" \
    "search '' --limit 50|-Ss" "sync-info $pkg|-Si $pkg" "orphans|-Qdtq"; do
    command="${pair%%|*}"
    theirs="${pair##*|}"
    mem_ours=$(eval peak_kib $ours "$command")
    mem_pacman=$(eval peak_kib pacman --sysroot "$dir" "$theirs")
    printf '    %-45s %8s vs pacman %-16s %8s  %s\n' "$command" "$mem_ours" "$theirs" "$mem_pacman" \
      "$(python3 -c "print(f'{$mem_ours / $mem_pacman:.3f}')")"
  done

  # Cold page cache, index present: what the first click after a while costs.
  if [[ -w /proc/sys/vm/drop_caches ]]; then
    drop="sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'"
    python3 "$here/rounds.py" -N --style none --runs 5 --export-json "$work/$system-dropped.json" --prepare "$drop" \
      -n check-updates "$ours check-updates" -n pacman-Qu "pacman --sysroot $dir -Qu" \
      -n list-installed "$ours $page" -n pacman-Qm "pacman --sysroot $dir -Qm" >/dev/null 2>&1
    echo "  cold page cache (caches dropped before each run):"
    python3 "$here/summarize.py" "$work/$system-dropped.json" "check-updates/pacman-Qu<=$(pick 0.5 0.3)" \
      "list-installed/pacman-Qm<=0.5" | grep ' / '
  fi
done
