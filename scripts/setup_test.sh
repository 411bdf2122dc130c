#!/usr/bin/env bash
# Checks setup's install_if_changed, read out of scripts/setup so that the script itself never
# runs: an unchanged file is left as it is (its inode kept, so processes that map it are
# untouched), a changed one replaced by a rename (a new inode; the old one stays intact for its
# mappers), and a missing one installed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
eval "$(sed -n '/^install_if_changed() {$/,/^}$/p' "$here/scripts/setup")"
declare -F install_if_changed >/dev/null || { echo "install_if_changed not found in scripts/setup"; exit 1; }

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf 'v1' >"$dir/src"
install_if_changed "$dir/src" "$dir/lib.so"
[[ "$(cat "$dir/lib.so")" == v1 ]] || fail "a missing file is installed"

inode="$(stat -c %i "$dir/lib.so")"
exec 3<"$dir/lib.so"  # a running process holding the installed file
install_if_changed "$dir/src" "$dir/lib.so"
[[ "$(stat -c %i "$dir/lib.so")" == "$inode" ]] || fail "an unchanged file is rewritten"

printf 'v2' >"$dir/src"
install_if_changed "$dir/src" "$dir/lib.so"
[[ "$(cat "$dir/lib.so")" == v2 ]] || fail "a changed file is installed"
[[ "$(stat -c %i "$dir/lib.so")" != "$inode" ]] || fail "a changed file is rewritten in place"
[[ "$(cat <&3)" == v1 ]] || fail "the file a process holds changed under it"
[[ -z "$(find "$dir" -name 'lib.so.tmp.*')" ]] || fail "a temporary file is left behind"
echo "ok"
