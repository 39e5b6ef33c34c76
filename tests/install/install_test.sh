#!/usr/bin/env bash
# install_test.sh BUILD SOURCE WORK: installs BUILD into WORK/root with a
# prefix other than the configured one and checks that install_manifest.txt
# lists exactly the files installed, that they are the expected ones, and
# that the service's ExecStart and the pacman hook name the binary under
# that prefix.
set -euo pipefail
build=$1 source=$2 work=$3
prefix=/opt/tessera-install-test
root="$work/root"
rm -rf "$work"
mkdir -p "$work"
# cmake --install writes BUILD/install_manifest.txt: a manifest of a real
# install (what an uninstall reads) is put back afterwards.
if [[ -f "$build/install_manifest.txt" ]]; then
  cp -p "$build/install_manifest.txt" "$work/previous-manifest"
  trap 'cp -p "$work/previous-manifest" "$build/install_manifest.txt"' EXIT
fi
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cp "$build/install_manifest.txt" "$work/install_manifest.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | sort) >"$work/installed"
sed "s|^$root||" "$work/install_manifest.txt" | sort >"$work/manifest"
diff -u "$work/manifest" "$work/installed" || fail "install_manifest.txt differs from the installed files"

expected=(
  bin/tessera_backend
  lib/systemd/system/tessera-scheduled.service
  lib/systemd/system/tessera-scheduled.timer
  share/bash-completion/completions/tessera_backend
  share/zsh/site-functions/_tessera_backend
  share/fish/vendor_completions.d/tessera_backend.fish
  share/libalpm/hooks/tessera-index.hook
  share/doc/tessera_backend/README.md
)
if [[ -f "$build/doc/tessera_backend.1" ]]; then expected+=(share/man/man1/tessera_backend.1); fi
for schema in "$source"/schema/*.json; do expected+=("share/tessera/schema/${schema##*/}"); done
printf "$prefix/%s\n" "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "the installed files are not the expected ones"

grep -qx "ExecStart=$prefix/bin/tessera_backend scheduled-run" \
  "$root$prefix/lib/systemd/system/tessera-scheduled.service" ||
  fail "ExecStart does not name $prefix/bin/tessera_backend"
grep -qxF "Exec = /bin/sh -c '$prefix/bin/tessera_backend check-updates > /dev/null'" \
  "$root$prefix/share/libalpm/hooks/tessera-index.hook" ||
  fail "the pacman hook does not name $prefix/bin/tessera_backend"
echo "installed ${#expected[@]} files, all in the manifest"
