#!/usr/bin/env bash
# bench/undo.sh [BUILD_DIR]: times the previews of undo and downgrade against
# pacman -Up of the same archives on the typical generated system, and
# versions NAME against list-cache on a 5,000-file package cache. Run as root
# (pacman --sysroot, and a mount namespace for the run inside the system).
# RUNS sets the number of timed runs (default 20).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$(dirname "$here")/build}")"
work="$build/bench-systems"
runs="${RUNS:-20}"
stamp=".complete-undo-2"  # bump when the set-up changes
backend="$build/tessera_backend"
mkdir -p "$work"

# The typical system of run.sh (1,200 installed, 15,000 sync packages), with
# its sync databases and pacman.conf, and no signature demanded of local
# archives (they are unsigned here).
root="$work/undo"
if [[ ! -e "$root/$stamp" ]]; then
  rm -rf "$root"
  python3 "$here/generate_system.py" "$root" --installed 1180 --foreign 20 \
    --repo core:300 --repo extra:14000 --repo multilib:700
  sed -i 's/^\[options\]$/[options]\nLocalFileSigLevel = Never/' "$root/etc/pacman.conf"
  # 12 installed packages that nothing requires get an archive of an older
  # version in the cache, and pacman's log a transaction that upgraded them
  # from it.
  cache="$root/var/cache/pacman/pkg"
  mkdir -p "$cache" "$root/var/log"
  log="$root/var/log/pacman.log"
  # pacman logs its own runs: the names are asked for before the log is written.
  names=$(pacman --sysroot "$root" -Qtq | sed -n '1~20p' | head -12)
  changes=()
  for name in $names; do
    version=$(pacman --sysroot "$root" -Q "$name" | cut -d' ' -f2)
    old="0.1-1"
    work_dir="$root/pkg-$name"
    mkdir -p "$work_dir/usr/share/$name"
    echo "$name $old" > "$work_dir/usr/share/$name/VERSION"
    printf 'pkgname = %s\npkgbase = %s\npkgver = %s\nbuilddate = 1700000000\nsize = 1000\narch = x86_64\n' \
      "$name" "$name" "$old" > "$work_dir/.PKGINFO"
    (cd "$work_dir" && bsdtar -cf - .PKGINFO usr | zstd -q -c > "$cache/$name-$old-x86_64.pkg.tar.zst")
    rm -rf "$work_dir"
    changes+=("[2026-01-01T10:00:01+0000] [ALPM] upgraded $name ($old -> $version)")
  done
  {
    echo "[2026-01-01T10:00:00+0000] [PACMAN] Running 'pacman -Syu'"
    echo "[2026-01-01T10:00:01+0000] [ALPM] transaction started"
    printf '%s\n' "${changes[@]}"
    echo "[2026-01-01T10:00:02+0000] [ALPM] transaction completed"
  } > "$log"
  # pacman's own runs below are logged after it, as on any system.
  touch "$root/$stamp"
fi
files=$(cd "$root" && ls var/cache/pacman/pkg/*.pkg.tar.zst | sed 's|^|/|' | tr '\n' ' ')
targets=$(for f in $files; do b=$(basename "$f" -x86_64.pkg.tar.zst); echo -n "${b%-*-*}=${b#"${b%-*-*}"-} "; done)
count=$(echo $files | wc -w)
# Both must agree before they are timed.
theirs=$(pacman --sysroot "$root" -Up --print-format '%n %v' $files | grep -v '\.\.\.$')
ours=$("$backend" --sysroot "$root" undo --dry-run | python3 -c \
  'import json,sys; print("\n".join(p["name"]+" "+p["new_version"] for p in json.load(sys.stdin)["install"]))')
if [[ "$ours" != "$theirs" ]]; then
  echo "undo --dry-run and pacman -Up differ:" >&2
  diff <(echo "$ours") <(echo "$theirs") >&2 || true
  exit 1
fi
"$backend" --sysroot "$root" check-updates >/dev/null  # the sync index, built once
echo "== typical system: undo --dry-run and downgrade --dry-run of $count archives"
python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$runs" --export-json "$work/undo.json" \
  -n undo-dry-run "$backend --sysroot $root undo --dry-run" \
  -n downgrade-dry-run "$backend --sysroot $root downgrade --dry-run $targets" \
  -n pacman-Up "pacman --sysroot $root -Up --print-format '%n %v' $files" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/undo.json" "undo-dry-run/pacman-Up<=1.0" \
  "downgrade-dry-run/pacman-Up<=1.0"

# The same as a host runs them: inside the system, neither with --sysroot
# (so no checks of the sysroot's entries for the backend, no chroot for
# pacman). A mount namespace of its own lends the system this machine's
# /usr, /dev and /proc, the build at /opt/tessera and bench/ at /opt/bench,
# while it runs.
inside() {
  unshare -m bash -s "$root" "$build" "$here" "$@" <<'EOF'
set -euo pipefail
root=$1 build=$2 here=$3
shift 3
for dir in usr dev proc opt/tessera opt/bench; do mkdir -p "$root/$dir"; done
for link in bin lib lib64 sbin; do [[ -e "$root/$link" || -L "$root/$link" ]] || ln -s "usr/$link" "$root/$link"; done
mount --rbind /usr "$root/usr"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --bind "$build" "$root/opt/tessera"
mount --bind "$here" "$root/opt/bench"
chroot "$root" "$@"
EOF
}
inside /opt/tessera/tessera_backend check-updates >/dev/null  # its sync index, by its paths
echo "== the same inside the system, as on a host"
inside python3 /opt/bench/rounds.py -N --style none --warmup 3 --runs "$runs" \
  --export-json /opt/tessera/bench-systems/undo-host.json \
  -n undo-dry-run "/opt/tessera/tessera_backend undo --dry-run" \
  -n downgrade-dry-run "/opt/tessera/tessera_backend downgrade --dry-run $targets" \
  -n pacman-Up "pacman -Up --print-format '%n %v' $files" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/undo-host.json" "undo-dry-run/pacman-Up<=1.0" \
  "downgrade-dry-run/pacman-Up<=1.0"

# versions NAME against list-cache on the cache run.sh times list-cache on:
# 5,000 files beside the typical system's local database (and here its sync
# databases too, which versions reads).
cache_root="$work/undo-cache"
if [[ ! -e "$cache_root/$stamp" ]]; then
  rm -rf "$cache_root"
  mkdir -p "$cache_root/etc" "$cache_root/var/lib/pacman"
  cp -r "$root/var/lib/pacman/local" "$root/var/lib/pacman/sync" "$cache_root/var/lib/pacman/"
  cp "$root/etc/pacman.conf" "$cache_root/etc/"
  python3 "$here/generate_cache.py" "$cache_root" --packages 1500 --files 5000
  touch "$cache_root/$stamp"
fi
name=$(ls "$cache_root/var/cache/pacman/pkg" | sed -n 2500p)
name=${name%-*-*-*}
"$backend" --sysroot "$cache_root" check-updates >/dev/null
echo "== package cache: $(ls "$cache_root/var/cache/pacman/pkg" | wc -l) files; versions $name" \
  "($("$backend" --sysroot "$cache_root" versions "$name" | grep -o '"version"' | wc -l) archives)"
python3 "$here/rounds.py" -N --style none --warmup 3 --runs "$((runs * 2))" --export-json "$work/versions.json" \
  -n versions "$backend --sysroot $cache_root versions $name" \
  -n list-cache "$backend --sysroot $cache_root list-cache" >/dev/null 2>&1
python3 "$here/summarize.py" "$work/versions.json" "versions/list-cache<=0.5"
