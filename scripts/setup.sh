#!/usr/bin/env bash
# Installs everything the project needs to build, test, demo and benchmark on
# Debian (run as root). Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libalpm-dev libarchive-dev libgpgme-dev pacman-package-manager
  libdeflate-dev libzstd-dev nlohmann-json3-dev rapidjson-dev libcurl4-openssl-dev libicu-dev libcli11-dev libfmt-dev
  libgtest-dev googletest
  libarchive-tools zstd python3 hyperfine time
  systemd clang-16 libclang-rt-16-dev
  # repo-add of the test fixtures needs makepkg's library and vercmp; the
  # package test runs makepkg (with fakeroot) on a copy of the git tree
  makepkg fakeroot git
  # the man page, the schema check, the completion tests
  scdoc python3-jsonschema zsh fish
  # scripts/lint.sh
  clang-format clang-tidy-16
  # news (expat), restart-needed's tests (mount namespaces)
  libexpat1-dev util-linux mount
  # verify --full: MD5 and SHA-256 of installed files (OpenSSL's libcrypto)
  libssl-dev
  # the Ansible collection and its test: hosts over SSH in network namespaces
  ansible-core ansible-lint python3-pyflakes python3-yaml openssh-server openssh-client iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
