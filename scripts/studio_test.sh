#!/usr/bin/env bash
# Runs scripts/studio as a new user would, over the program of a build folder, with its own data
# folder: the REST and MCP addresses appear, the REST API answers and lists the bundled examples,
# the database password file is private, and SIGINT to the script's process group (what a
# terminal's Ctrl-C sends) ends it with status 0, leaving no server process, no postmaster.pid and
# no input pipe. Run as root, once with a data folder the postgres user can reach and once behind
# a private folder (a clone under root's home), where the cluster lives in a folder of its own
# that postgres/ links to.
#
# With --first-session, one run instead goes through the README's first session: its command
# blocks run as written (with the address this run printed and this run's data folder) and each
# block's answers are checked.
#
#   bash scripts/studio_test.sh BUILD_DIR [--first-session]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:?usage: studio_test.sh BUILD_DIR [--first-session]}"
first_session="${2:-}"

scratch="$(mktemp -d /tmp/ot-studio-test.XXXXXX)"
chmod 0711 "$scratch"
studio=""
cleanup() {
  if [[ -n "$studio" ]] && kill -0 "$studio" 2>/dev/null; then
    kill -TERM "$studio" 2>/dev/null || true
    wait "$studio" 2>/dev/null || true
  fi
  # A cluster a run made outside the scratch folder.
  local link target
  for link in "$scratch"/*/data/postgres; do
    [[ -L "$link" ]] || continue
    target="$(readlink -f "$link")"
    [[ "$target" != /var/lib/ostrel-studio/* ]] || rm -rf "$target"
    rmdir /var/lib/ostrel-studio 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
err=""
fail() {
  echo "FAIL: $*"
  echo "--- studio's standard error:"
  cat "$err" 2>/dev/null || true
  exit 1
}

[[ -x "$build_dir/runtime/desktop/ot-desktop" ]] || fail "ot-desktop is not built in $build_dir"

# run_studio PARENT: the whole run with the data folder PARENT/data.
run_studio() {
  local parent="$1" data="$1/data"
  err="$parent/err"
  # Job control gives the script a process group of its own and leaves SIGINT to it, as a
  # terminal's shell does.
  set -m
  OT_BUILD_DIR="$build_dir" bash "$here/scripts/studio" --data "$data" >"$parent/out" 2>"$err" &
  studio=$!
  set +m

  local line=""
  for _ in $(seq 600); do
    line="$(grep -E '^ot-desktop: REST API at ' "$err" || true)"
    [[ -n "$line" ]] && break
    kill -0 "$studio" 2>/dev/null || fail "the studio ended before serving"
    sleep 0.2
  done
  [[ "$line" =~ ^ot-desktop:\ REST\ API\ at\ (http://127\.0\.0\.1:([0-9]+))/api,\ MCP\ at\ http://127\.0\.0\.1:([0-9]+)/mcp$ ]] ||
    fail "no REST and MCP addresses: '$line'"
  local base="${BASH_REMATCH[1]}"
  [[ "${BASH_REMATCH[2]}" == "${BASH_REMATCH[3]}" ]] || fail "REST and MCP on different ports: $line"
  grep -q '^studio: the studio runs on PostgreSQL at 127\.0\.0\.1:[0-9]*; Ctrl-C stops it$' "$err" ||
    fail "the studio did not say where its server runs"

  for _ in $(seq 300); do
    grep -qx '{"ready":true}' "$data/ot-desktop.out" 2>/dev/null && break
    sleep 0.2
  done
  grep -qx '{"ready":true}' "$data/ot-desktop.out" || fail "the sidecar never became ready"

  local health mcp
  health="$(curl -s --max-time 10 "$base/api/health" || true)"
  [[ "$health" == '{"status":"ok"}' ]] || fail "GET /api/health answered '$health'"
  # The bundled examples are installed into the local lab's published workbench. The lab's boot
  # brings them into the records in the background, and a listing does not wait for it: ready
  # may come before the last example is listed.
  local listed slug missing=""
  for _ in $(seq 300); do
    listed="$(curl -s --max-time 10 "$base/api/scenarios" || true)"
    missing=""
    for slug in ping-pong scent-trails; do
      [[ "$listed" == *"\"slug\":\"$slug\""* ]] || missing="$slug"
    done
    [[ -z "$missing" ]] && break
    sleep 0.2
  done
  [[ -z "$missing" ]] || fail "GET /api/scenarios does not list $missing: $listed"
  # The MCP endpoint asks outside clients for a token: the operator's opens a session.
  local init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"studio-test","version":"1"}}}'
  local mcp_args=(-s -o /dev/null -w '%{http_code}' --max-time 10 -X POST -H 'Content-Type: application/json'
                  -H 'Accept: application/json, text/event-stream' -d "$init" "$base/mcp")
  mcp="$(curl "${mcp_args[@]}" || true)"
  [[ "$mcp" == 401 ]] || fail "an MCP initialize without a token answered $mcp"
  if [[ -f "$data/labs/admin-token" ]]; then
    mcp="$(curl -H "Authorization: Bearer $(<"$data/labs/admin-token")" "${mcp_args[@]}" || true)"
    [[ "$mcp" == 200 ]] || fail "an MCP initialize with the operator token answered $mcp"
  fi

  [[ -z "$first_session" ]] || run_first_session "$base" "$data" "$parent/session"

  [[ "$(stat -c %a "$data/postgres.password")" == 600 ]] || fail "the password file is not 0600"
  if grep -q "$(<"$data/postgres.password")" "$err" "$parent/out"; then fail "the password was printed"; fi
  cluster="$(readlink -f "$data/postgres")"
  [[ -f "$cluster/postmaster.pid" ]] || fail "no server runs on $cluster"

  kill -INT -- "-$studio"
  local status=0
  wait "$studio" || status=$?
  studio=""
  ((status == 0)) || fail "the studio ended with status $status after SIGINT"
  [[ ! -e "$cluster/postmaster.pid" ]] || fail "postmaster.pid left in $cluster"
  if pgrep -f -- "-D $cluster" >/dev/null; then fail "a server process is left on $cluster"; fi
  if compgen -G "$data/.input.*" >/dev/null; then fail "the sidecar's input pipe is left in $data"; fi
}

# expect_in FILE WHAT PATTERN...: every extended regular expression PATTERN matches a line of FILE.
expect_in() {
  local file="$1" what="$2" pattern
  shift 2
  for pattern in "$@"; do
    grep -Eq -- "$pattern" "$file" || fail "$what: no answer matches '$pattern' in: $(cat "$file")"
  done
}

# run_first_session BASE DATA DIR: the README's first session against the studio at BASE with
# the data folder DATA, run in DIR; block N's output goes to DIR/N.out.
run_first_session() {
  local base="$1" data="$2" dir="$3"
  mkdir -p "$dir"
  # The blocks of the section, with the address and the data folder of this run.
  local script="$dir/session.sh"
  {
    echo 'set -euo pipefail'
    awk -v dir="$dir" '
      /^## / { inside = ($0 == "## A first session") }
      inside && /^```sh$/ { n++; print "exec >\"" dir "/" n ".out\" 2>&1"; code = 1; next }
      inside && /^```$/ { code = 0; next }
      code { print }
    ' "$here/README.md"
  } >"$script"
  local api="$base/api"
  sed -i "s|^api=http://127.0.0.1:47615/api\$|api=$api|" "$script"
  grep -q "^api=$api\$" "$script" || fail "the README's first session does not set api= to the printed address"
  if [[ -f "$data/labs/admin-token" ]]; then
    sed -i "s|\.studio/labs/admin-token|$data/labs/admin-token|" "$script"
  else
    sed -i 's|^auth=.*|auth="X-No-Token: 1"|' "$script"
  fi
  (cd "$dir" && timeout 300 bash "$script") || fail "the first session stopped (status $?): $(tail -n 5 "$dir"/*.out)"

  local block
  for block in "$dir"/*.out; do
    if grep -q '"error":' "$block"; then fail "an error in the first session: $(cat "$block")"; fi
  done
  expect_in "$dir/2.out" "the listing" '"slug":"ping-pong"' '"slug":"scent-trails"'
  expect_in "$dir/3.out" "the run" '^\{"id":"' '"status":"ready".*"current_turn":30'
  expect_in "$dir/4.out" "the counts by state" '^\{"type":"Club","total":40,' '^\{"type":"Club","total":0,' \
    '"entities":\[\{"name":"Club","count":40\},\{"name":"Player","count":40\}\]'
  [[ "$(head -c 4 "$dir/clubs.parquet")" == PAR1 && "$(tail -c 4 "$dir/clubs.parquet")" == PAR1 ]] ||
    fail "clubs.parquet is no Parquet file"
  [[ "$(dd if="$dir/ping-pong.duckdb" bs=1 skip=8 count=4 2>/dev/null)" == DUCK ]] ||
    fail "ping-pong.duckdb is no DuckDB file"
  expect_in "$dir/6.out" "the checkpoint" '^\{"checkpoint_id":"[^"]+","turn":30,'
  tail -n 1 "$dir/6.out" | grep -q '"current_turn":30' || fail "the loaded checkpoint is not at turn 30: $(cat "$dir/6.out")"
  expect_in "$dir/7.out" "the own scenario" '"code":"G0701"' '"position":\{"line":15,' '^422$' \
    '"api_path":"/scenarios/local/dev/herd"' '"preview":\{"outcome":"started"\}'
}

if [[ -n "$first_session" ]]; then
  [[ "$first_session" == --first-session ]] || fail "unknown argument: $first_session"
  mkdir -m 0711 "$scratch/session"
  run_studio "$scratch/session"
  echo "ok"
  exit 0
fi

# A data folder the postgres user passes through to.
mkdir -m 0711 "$scratch/open"
run_studio "$scratch/open"
[[ ! -L "$scratch/open/data/postgres" ]] || fail "a reachable data folder got a linked cluster"

if ((EUID == 0)); then
  # Behind a folder only root may enter.
  mkdir -m 0700 "$scratch/private"
  run_studio "$scratch/private"
  [[ -L "$scratch/private/data/postgres" ]] || fail "the cluster behind a private folder is not linked"
  [[ "$cluster" == /var/lib/ostrel-studio/* ]] || fail "the linked cluster is at $cluster"
  [[ "$(stat -c %U "$cluster")" == postgres ]] || fail "the linked cluster is not the postgres user's"
fi
echo "ok"
