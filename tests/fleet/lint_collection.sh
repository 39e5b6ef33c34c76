#!/usr/bin/env bash
# lint_collection.sh SOURCE WORK PYTHON: the collection in SOURCE/ansible,
# built and installed under WORK, checked by ansible-lint, ansible-doc, its
# documentation against its argument specs, and pyflakes; PYTHON is the
# Python that ansible-core runs on.
set -euo pipefail
source=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work"
# Everything ansible and ansible-lint write stays under WORK.
export ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_NOCOLOR=1 XDG_CACHE_HOME="$work/cache"
export ANSIBLE_LOCAL_TEMP="$work/ansible-local" HOME="$work/home"
mkdir -p "$HOME"
ansible-galaxy collection build "$source/ansible" --output-path "$work" >/dev/null
ansible-galaxy collection install -p "$work/collections" "$work"/tessera-arch-*.tar.gz >/dev/null
collection="$work/collections/ansible_collections/tessera/arch"
(cd "$collection" && ansible-lint --offline --nocolor --strict)
for module in backend backend_facts; do
  ansible-doc -t module "tessera.arch.$module" >/dev/null
done
"$python" "$source/tests/fleet/check_docs.py" "$work/collections"
"$python" -m pyflakes "$collection/plugins" "$source/tests/fleet"
rm -rf "$work"
