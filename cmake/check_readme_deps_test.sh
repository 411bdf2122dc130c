#!/bin/bash
# The README dependency check over a small tree of packages: a cycle in the code is refused with
# its path, a test that reaches up into another top folder is refused, and a test that builds its
# input with a package above it in its own top folder is allowed.
# Usage: check_readme_deps_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$(cmake -DROOT="$here/testdata/layers" -P "$here/CheckReadmeDeps.cmake" 2>&1)
status=$?
fail() {
  echo "FAIL: $*"
  echo "$out"
  exit 1
}
[ "$status" != 0 ] || fail "the check passed a tree with cycles"
problems=$(printf '%s\n' "$out" | sed -n 's/^    //p')
want='base/a: its code reaches itself: base/a -> base/b -> base/a
base/b: its code reaches itself: base/b -> base/a -> base/b
platform/auth: its tests include data/store, which depends on it: data/store -> platform/auth'
[ "$problems" = "$want" ] || fail "the problems reported differ from: $want"
echo ok
