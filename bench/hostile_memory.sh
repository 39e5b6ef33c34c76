#!/usr/bin/env bash
# bench/hostile_memory.sh [BACKEND]: peak memory (maximum resident set, KiB,
# from /usr/bin/time) of the backend (default build/tessera_backend) on
# hostile inputs: oversized and deeply nested documents and links to
# /dev/zero, and a stand-in pacman (TESSERA_PACMAN) that prints 400 MB. Prints one row per case with its exit status, the bytes the
# command may read (the input, or the limit it reads an endless file to) and
# the target: 64 MiB plus twice that. Run as root: one case puts a /dev/zero
# device node in a sysroot. Each run is held to 8 GiB of address space, so
# that a build without limits stops (std::bad_alloc) before the machine does.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
backend="$(realpath "${1:-$(dirname "$here")/build/tessera_backend}")"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

MiB=$((1 << 20))
brackets() { head -c "$1" /dev/zero | tr '\0' '['; }  # brackets BYTES

# The loopback server of the tests, serving $work/www.
mkdir -p "$work/www"
brackets $((30 * 1000 * 1000)) > "$work/www/feed.json"
mkfifo "$work/server-in"
python3 "$here/../tests/support/http_server.py" "$work/www" "$work/http.log" \
  < "$work/server-in" > "$work/server-port" &
server_pid=$!
exec {server_in}> "$work/server-in"  # the server stops when this closes
for _ in $(seq 100); do [[ -s "$work/server-port" ]] && break; sleep 0.05; done
port="$(cat "$work/server-port")"

# sysroot NAME: a fresh sysroot for one case, its path printed.
sysroot() {
  local root="$work/$1"
  mkdir -p "$root/etc/tessera" "$root/etc/pacman.d" "$root/var/lib/pacman" "$root/var/lib/tessera"
  echo "$root"
}

printf '%-34s %5s %12s %10s %10s %s\n' case exit "reads(B)" "peak(KiB)" "target" ""
# measure NAME BYTES STDIN ARGS...: runs the backend once and prints its row.
measure() {
  local name=$1 bytes=$2 input=$3
  shift 3
  local status=0
  ( ulimit -v $((8 << 20)); exec /usr/bin/time -f %M -o "$work/peak" "$backend" "$@" ) \
    < "$input" > /dev/null 2> "$work/err" || status=$?
  local peak target verdict
  peak="$(tail -1 "$work/peak")"
  target=$(((64 * MiB + 2 * bytes) / 1024))
  verdict=$([[ "$peak" =~ ^[0-9]+$ ]] && ((peak <= target)) && echo within || echo OVER)
  printf '%-34s %5s %12s %10s %10s %s\n' "$name" "$status" "$bytes" "$peak" "$target" "$verdict"
}

root="$(sysroot config)"
brackets $((50 * 1000 * 1000)) > "$root/etc/tessera/config.json"
measure "config.json 50 MB of [" $((50 * 1000 * 1000)) /dev/null --sysroot "$root" list-ignored

root="$(sysroot stdin)"
brackets $((16 * MiB)) > "$work/stdin.json"
measure "save-mirrors stdin 16 MiB of [" $((16 * MiB)) "$work/stdin.json" --sysroot "$root" save-mirrors

measure "mirror-status --url 30 MB of [" $((30 * 1000 * 1000)) /dev/null \
  mirror-status --url "http://127.0.0.1:$port/feed.json"

root="$(sysroot lastrun)"
{ printf '{"status":"checked","pacman_output":'; brackets 100000; head -c 100000 /dev/zero | tr '\0' ']'
  printf '}'; } > "$root/var/lib/tessera/last-run.json"
measure "last-run 100,000 deep" "$(stat -c %s "$root/var/lib/tessera/last-run.json")" /dev/null \
  --sysroot "$root" last-run

# Inside a sysroot /dev/zero is the sysroot's: give it one.
root="$(sysroot include)"
mkdir -p "$root/dev"
mknod "$root/dev/zero" c 1 5
ln -s /dev/zero "$root/etc/pacman.d/zero"
printf '[options]\nInclude = /etc/pacman.d/zero\n' > "$root/etc/pacman.conf"
measure "Include linked to /dev/zero" $((4 * MiB)) /dev/null --sysroot "$root" list-installed

root="$(sysroot mirrorlist)"
mkdir -p "$root/dev"
mknod "$root/dev/zero" c 1 5
ln -s /dev/zero "$root/etc/pacman.d/mirrorlist"
measure "mirror list linked to /dev/zero" $((4 * MiB)) /dev/null --sysroot "$root" list-mirrors

measure "mirror-status --file /dev/zero" $((32 * MiB)) /dev/null mirror-status --file /dev/zero

# A removal of a package the local database holds runs the stand-in, which
# prints 400 MB in lines of 200 bytes. The bytes the backend may keep: the
# tail of 20 lines of at most 64 KiB that the record shows.
root="$(sysroot flood)"
mkdir -p "$root/var/lib/pacman/local/flood-1.0-1"
echo 9 > "$root/var/lib/pacman/local/ALPM_DB_VERSION"
printf '%%NAME%%\nflood\n\n%%VERSION%%\n1.0-1\n\n' > "$root/var/lib/pacman/local/flood-1.0-1/desc"
: > "$root/var/lib/pacman/local/flood-1.0-1/files"
printf '[options]\nArchitecture = auto\nSigLevel = Never\n' > "$root/etc/pacman.conf"
printf '#!/bin/sh\nyes "$(printf %%0199d 0)" | head -c %s\n' $((400 * 1000 * 1000)) > "$work/pacman"
chmod +x "$work/pacman"
TESSERA_PACMAN="$work/pacman" measure "pacman printing 400 MB" $((20 * 64 * 1024)) /dev/null \
  --sysroot "$root" remove flood

exec {server_in}>&-
