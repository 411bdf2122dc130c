#!/usr/bin/env bash
# Runs scripts/studio as a new user would, over the program of a build folder, with its own data
# folder: the REST and MCP addresses appear, the REST API answers, the database password file is
# private, and SIGINT to the script's process group (what a terminal's Ctrl-C sends) ends it with
# status 0, leaving no server process and no postmaster.pid.
#
#   bash scripts/studio_test.sh BUILD_DIR
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:?usage: studio_test.sh BUILD_DIR}"

scratch="$(mktemp -d /tmp/ot-studio-test.XXXXXX)"
# The postgres user passes through to the cluster's folder; it lists nothing here.
chmod 0711 "$scratch"
data="$scratch/data"
studio=""
cleanup() {
  if [[ -n "$studio" ]] && kill -0 "$studio" 2>/dev/null; then
    kill -TERM "$studio" 2>/dev/null || true
    wait "$studio" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- studio's standard error:"
  cat "$scratch/err" 2>/dev/null || true
  exit 1
}

[[ -x "$build_dir/runtime/desktop/ot-desktop" ]] || fail "ot-desktop is not built in $build_dir"

# Job control gives the script a process group of its own and leaves SIGINT to it, as a
# terminal's shell does.
set -m
OT_BUILD_DIR="$build_dir" bash "$here/scripts/studio" --data "$data" >"$scratch/out" 2>"$scratch/err" &
studio=$!
set +m

line=""
for _ in $(seq 600); do
  line="$(grep -E '^ot-desktop: REST API at ' "$scratch/err" || true)"
  [[ -n "$line" ]] && break
  kill -0 "$studio" 2>/dev/null || fail "the studio ended before serving"
  sleep 0.2
done
[[ "$line" =~ ^ot-desktop:\ REST\ API\ at\ (http://127\.0\.0\.1:([0-9]+))/api,\ MCP\ at\ http://127\.0\.0\.1:([0-9]+)/mcp$ ]] ||
  fail "no REST and MCP addresses: '$line'"
base="${BASH_REMATCH[1]}"
[[ "${BASH_REMATCH[2]}" == "${BASH_REMATCH[3]}" ]] || fail "REST and MCP on different ports: $line"
grep -q '^studio: the studio runs on PostgreSQL at 127\.0\.0\.1:[0-9]*; Ctrl-C stops it$' "$scratch/err" ||
  fail "the studio did not say where its server runs"

for _ in $(seq 300); do
  grep -qx '{"ready":true}' "$data/ot-desktop.out" 2>/dev/null && break
  sleep 0.2
done
grep -qx '{"ready":true}' "$data/ot-desktop.out" || fail "the sidecar never became ready"

health="$(curl -s --max-time 10 "$base/api/health")"
[[ "$health" == '{"status":"ok"}' ]] || fail "GET /api/health answered '$health'"
mcp="$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$base/mcp")"
[[ "$mcp" == 503 ]] || fail "GET /mcp answered $mcp"

[[ "$(stat -c %a "$data/postgres.password")" == 600 ]] || fail "the password file is not 0600"
cluster="$(readlink -f "$data/postgres")"
[[ -f "$cluster/postmaster.pid" ]] || fail "no server runs on $cluster"
grep -q "$(<"$data/postgres.password")" "$scratch/err" "$scratch/out" && fail "the password was printed"

kill -INT -- "-$studio"
status=0
wait "$studio" || status=$?
studio=""
((status == 0)) || fail "the studio ended with status $status after SIGINT"
[[ ! -e "$cluster/postmaster.pid" ]] || fail "postmaster.pid left in $cluster"
if pgrep -f -- "-D $cluster" >/dev/null; then fail "a server process is left on $cluster"; fi
if compgen -G "$data/.input.*" >/dev/null; then fail "the sidecar's input pipe is left in $data"; fi
echo "ok"
