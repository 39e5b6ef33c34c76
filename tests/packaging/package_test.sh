#!/usr/bin/env bash
# package_test.sh: builds the Arch package of this checkout with makepkg
# under Arch Linux's default build flags (makepkg.conf beside this script),
# its check() running the unit tests, and checks the package's file list
# (pacman -Qlp), its .PKGINFO, the libraries its binary needs against its
# depends, that the build printed no warning, and that
# packaging/arch/.SRCINFO is current.
#
# makepkg refuses to run as root: as root, it runs as nobody on a copy of the
# working tree in a directory of its own. Debian holds no Arch packages to
# satisfy depends and makedepends, so makepkg runs with --nodeps.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/tessera-package.XXXXXX)"
trap 'status=$?; if ((status == 0)); then rm -rf "$work"; else echo "kept $work" >&2; fi' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The working tree as git sees it (tracked files and new ones not ignored).
tree="$work/tree"
mkdir "$tree"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf -) | tar -C "$tree" -xf -

if ((EUID == 0)); then
  chown -R nobody:nogroup "$work"
  as_builder() { runuser -u nobody -- env HOME="$work" "$@"; }
else
  as_builder() { env HOME="$work" "$@"; }
fi

cd "$tree/packaging/arch"
if ! as_builder makepkg --config "$tree/tests/packaging/makepkg.conf" --nodeps --noconfirm \
  >"$work/makepkg.log" 2>&1; then
  tail -n 60 "$work/makepkg.log"
  fail "makepkg failed (log: $work/makepkg.log)"
fi
# Compiler, linker and CMake warnings; makepkg's own are "==> WARNING:".
if grep -E 'warning:|CMake Warning' "$work/makepkg.log"; then
  fail "the package build printed warnings"
fi
grep -E 'tests passed' "$work/makepkg.log"

as_builder makepkg --printsrcinfo >"$work/srcinfo"
diff -u "$root/packaging/arch/.SRCINFO" "$work/srcinfo" ||
  fail "packaging/arch/.SRCINFO is stale: run makepkg --printsrcinfo > .SRCINFO there"

version="$(sed -n 's/^project(tessera_backend VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
pkgver="$(sed -n 's/^pkgver=//p' PKGBUILD)"
[[ $pkgver == "$version" ]] || fail "PKGBUILD's pkgver $pkgver is not the project's version $version"

package=(tessera_backend-*-x86_64.pkg.tar.zst)
[[ -f ${package[0]} ]] || fail "no package was written"

# Every file and directory, as pacman lists them.
expected=(
  /usr/ /usr/bin/ /usr/bin/tessera_backend
  /usr/lib/ /usr/lib/systemd/ /usr/lib/systemd/system/
  /usr/lib/systemd/system/tessera-scheduled.service /usr/lib/systemd/system/tessera-scheduled.timer
  /usr/share/ /usr/share/bash-completion/ /usr/share/bash-completion/completions/
  /usr/share/bash-completion/completions/tessera_backend
  /usr/share/doc/ /usr/share/doc/tessera_backend/ /usr/share/doc/tessera_backend/README.md
  /usr/share/fish/ /usr/share/fish/vendor_completions.d/
  /usr/share/fish/vendor_completions.d/tessera_backend.fish
  /usr/share/libalpm/ /usr/share/libalpm/hooks/ /usr/share/libalpm/hooks/tessera-index.hook
  /usr/share/licenses/ /usr/share/licenses/tessera_backend/ /usr/share/licenses/tessera_backend/LICENSE
  /usr/share/man/ /usr/share/man/man1/ /usr/share/man/man1/tessera_backend.1.gz
  /usr/share/tessera/ /usr/share/tessera/schema/
  /usr/share/zsh/ /usr/share/zsh/site-functions/ /usr/share/zsh/site-functions/_tessera_backend
)
for schema in "$root"/schema/*.json; do expected+=("/usr/share/tessera/schema/${schema##*/}"); done
printf 'tessera_backend %s\n' "${expected[@]}" | sort >"$work/expected-files"
pacman -Qlp "${package[0]}" | sort >"$work/files"
diff -u "$work/expected-files" "$work/files" || fail "the package's files are not the expected ones"

bsdtar -xOf "${package[0]}" .PKGINFO >"$work/pkginfo"
for line in "pkgname = tessera_backend" "pkgver = $version-1" "arch = x86_64" "license = MIT" \
  "url = file:///usr/share/doc/tessera_backend/README.md"; do
  grep -qxF "$line" "$work/pkginfo" || fail ".PKGINFO lacks '$line'"
done
grep -qx 'ExecStart=/usr/bin/tessera_backend scheduled-run' \
  <(bsdtar -xOf "${package[0]}" usr/lib/systemd/system/tessera-scheduled.service) ||
  fail "the packaged service does not run /usr/bin/tessera_backend"

# Each library the binary links or loads must come from a package it depends on.
declare -A PROVIDER=(
  [libalpm]=pacman [libarchive]=libarchive [libdeflate]=libdeflate [libzstd]=zstd
  [libcurl]=curl [libicuuc]=icu [libexpat]=expat [libfmt]=fmt [libcrypto]=openssl
  [libstdc++]=gcc-libs [libgcc_s]=gcc-libs [libc]=glibc [libm]=glibc
)
bsdtar -xOf "${package[0]}" usr/bin/tessera_backend >"$work/tessera_backend"
while read -r soname; do
  library="${soname%%.so*}"
  provider="${PROVIDER[$library]:-}"
  [[ -n $provider ]] || fail "the binary links $soname, which no entry of this test maps to a package"
  grep -qxF "depend = $provider" "$work/pkginfo" || fail "$soname needs depends=($provider)"
done < <(readelf -d "$work/tessera_backend" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
  # and each library it loads when first called, which it names by SONAME
  strings -a "$work/tessera_backend" | grep -E '^lib(alpm|archive|curl|crypto|icuuc)\.so\.[0-9]+$' | sort -u)
loaded=$(strings -a "$work/tessera_backend" | grep -cE '^lib(alpm|archive|curl|crypto|icuuc)\.so\.[0-9]+$' || true)
((loaded >= 5)) || fail "the binary names $loaded of the 5 libraries it loads when first called"

echo "package ${package[0]}: ${#expected[@]} files as expected; .PKGINFO, depends and .SRCINFO current"
