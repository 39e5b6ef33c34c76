#!/usr/bin/env bash
# bench/run.sh [BUILD_DIR]: times list-installed side by side with pacman and
# with bench/minimal_list on a typical and a large generated system, and
# prints medians, ratios and peak memory. Run as root (pacman --sysroot).
# RUNS sets the number of timed runs (default 20).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath "${1:-$root/build}")"
work="$build/bench-systems"
runs="${RUNS:-20}"
mkdir -p "$work"

declare -A repos=(
  [typical]="core:300 extra:14000 multilib:700"
  [large]="core:300 extra:20000 multilib:700 community:15000 chaotic-aur:14000 garuda:10000"
)
declare -A installed=([typical]=1200 [large]=5000)
declare -A foreign=([typical]=20 [large]=100)

for system in typical large; do
  dir="$work/$system"
  if [[ ! -e "$dir/.complete" ]]; then
    rm -rf "$dir"
    args=()
    for spec in ${repos[$system]}; do args+=(--repo "$spec"); done
    python3 "$here/generate_system.py" "$dir" --installed "$((installed[$system] - foreign[$system]))" \
      --foreign "${foreign[$system]}" "${args[@]}"
    # The generator writes the files itself: check once that pacman reads
    # them as meant.
    total=0
    for spec in ${repos[$system]}; do total=$((total + ${spec##*:})); done
    unique_sync=$(pacman --sysroot "$dir" -Slq 2>/dev/null | sort -u | wc -l)
    local_count=$(pacman --sysroot "$dir" -Qq | wc -l)
    foreign_count=$(pacman --sysroot "$dir" -Qmq | wc -l)
    if ((local_count != installed[$system] || foreign_count != foreign[$system] || unique_sync == 0)); then
      echo "generated $system system reads wrong: $local_count installed, $foreign_count foreign" >&2
      exit 1
    fi
    echo "generated $system: pacman sees $local_count installed ($foreign_count foreign), $unique_sync sync names of $total entries"
    touch "$dir/.complete"
  fi
done

backend="$build/tessera_backend"
minimal="$build/bench/minimal_list"

peak_kib() {  # median peak resident memory of 5 runs, in KiB
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 3p
}

for system in typical large; do
  dir="$work/$system"
  names=""
  for spec in ${repos[$system]}; do names+=" ${spec%%:*}"; done
  page=(list-installed --sort-by size --sort-dir desc --offset 50 --limit 50)
  echo "== $system: ${installed[$system]} installed, ${repos[$system]}"
  hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/$system.json" \
    -n list-installed "$backend --sysroot $dir ${page[*]}" \
    -n list-installed-search "$backend --sysroot $dir ${page[*]} --search editor" \
    -n minimal "$minimal $dir$names" \
    -n pacman-Qm "pacman --sysroot $dir -Qm" \
    -n pacman-Q "pacman --sysroot $dir -Q" >/dev/null
  mem_ours=$(peak_kib "$backend" --sysroot "$dir" "${page[@]}")
  mem_minimal=$(peak_kib $minimal $dir$names)
  mem_pacman=$(peak_kib pacman --sysroot "$dir" -Qm)
  python3 - "$work/$system.json" "$mem_ours" "$mem_minimal" "$mem_pacman" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: r["median"] * 1000 for name, r in results.items()}
for name, ms in median.items():
    print(f"  {name:24s} median {ms:8.1f} ms")
ours, search = median["list-installed"], median["list-installed-search"]
print(f"  list-installed / minimal          {ours / median['minimal']:.3f}  (target <= 1.10)")
print(f"  list-installed --search / minimal {search / median['minimal']:.3f}  (target <= 1.10)")
print(f"  list-installed / pacman -Qm       {ours / median['pacman-Qm']:.3f}  (target <= 1.00)")
print(f"  list-installed --search / pacman -Qm {search / median['pacman-Qm']:.3f}  (target <= 1.00)")
mem_ours, mem_minimal, mem_pacman = map(int, sys.argv[2:5])
print(f"  peak memory: list-installed {mem_ours} KiB, minimal {mem_minimal} KiB, "
      f"pacman -Qm {mem_pacman} KiB; ours / minimal {mem_ours / mem_minimal:.3f}  (target <= 1.20)")
PY
done
