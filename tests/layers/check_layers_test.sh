#!/usr/bin/env bash
# check_layers_test.sh CHECKER TMP: each breach of the dependency rule, in a
# tree of its own, fails the checker with a message naming the file and the
# include; a tree that keeps the rule passes.
set -uo pipefail
checker="$1"
tmp="$2/layers"
failures=0

# tree NAME FILE=TEXT...: a source tree of the given files under $tmp/NAME.
tree() {
  local dir="$tmp/$1"
  shift
  rm -rf "$dir"
  for spec in "$@"; do
    mkdir -p "$dir/$(dirname "${spec%%=*}")"
    printf '%b\n' "${spec#*=}" > "$dir/${spec%%=*}"
  done
  echo "$dir"
}

# expect NAME STATUS TEXT DIR: the checker on DIR exits with STATUS and says TEXT.
expect() {
  local output status
  output="$(python3 "$checker" "$4" 2>&1)"
  status=$?
  if [[ $status -ne $2 || "$output" != *"$3"* ]]; then
    echo "FAIL $1: status $status, wanted $2 and '$3'; said:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

expect "a lower layer includes a higher one" 1 \
  'src/db/x.hpp:1: includes "handlers/context.hpp": db may not include handlers' \
  "$(tree up 'db/x.hpp=#include "handlers/context.hpp"' 'handlers/context.hpp=')"
expect "peer layers" 1 'src/system/x.cpp:1: includes "feeds/f.hpp": system may not include feeds' \
  "$(tree peer 'system/x.cpp=#include "feeds/f.hpp"' 'feeds/f.hpp=')"
expect "a handler includes another group" 1 \
  'src/handlers/a/x.cpp:2: includes "handlers/b/y.hpp": handlers/a may not include handlers/b' \
  "$(tree group 'handlers/a/x.cpp=#include "handlers/respond.hpp"\n#include "handlers/b/y.hpp"' \
      'handlers/b/y.hpp=' 'handlers/respond.hpp=')"
expect "the handlers' shared files include a group" 1 \
  "the handlers' shared files may not include handlers/b" \
  "$(tree shared 'handlers/context.cpp=#include "handlers/b/y.hpp"' 'handlers/b/y.hpp=')"
expect "libalpm's header outside its layers" 1 \
  "src/feeds/x.cpp:1: includes <alpm.h>: libalpm's API is for alpm/, db/ and transaction/" \
  "$(tree header 'feeds/x.cpp=#include <alpm.h>')"
expect "libalpm's functions outside its layers" 1 \
  "src/handlers/q/x.cpp:3: uses libalpm's API (alpm_pkg_get_name, alpm_pkg_t)" \
  "$(tree calls 'handlers/q/x.cpp=// alpm_in_a_comment\nconst char* s = "alpm_in_a_string";\nalpm_pkg_t* p; alpm_pkg_get_name(p);')"
expect "an include loop" 1 'closes the loop util/a.hpp -> util/b.hpp -> util/a.hpp' \
  "$(tree loop 'util/a.hpp=#include "util/b.hpp"' 'util/b.hpp=#include "util/a.hpp"')"
expect "a tree that keeps the rule" 0 "" \
  "$(tree clean 'util/a.hpp=' 'db/d.cpp=#include <alpm.h>\n#include "util/a.hpp"\nalpm_pkg_t* p;' \
      'handlers/a/x.cpp=#include "handlers/respond.hpp"\n#include "handlers/a/y.hpp"\n// alpm_list_t' \
      'handlers/a/y.hpp=#include "db/d.hpp"' 'db/d.hpp=' 'handlers/respond.hpp=' \
      'lib/run.cpp=#include "handlers/a/y.hpp"' 'main.cpp=#include "lib/run.hpp"' 'lib/run.hpp=')"

rm -rf "$tmp"
if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
