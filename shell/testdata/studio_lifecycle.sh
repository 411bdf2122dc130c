#!/bin/sh
# Runs ostrel-studio under a virtual display and a session bus of its own, as an unprivileged
# user (PostgreSQL refuses root): the first copy starts its server and sidecar, a second copy hands
# over and exits 0, SIGTERM quits the first with status 0 after both children stopped.
# Usage: studio_lifecycle.sh STUDIO DUCKDB_LIBRARY
set -eu
studio=$1
if [ "$(id -u)" = 0 ]; then
  work=$(mktemp -d /tmp/ot-studio-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  # The sidecar's library lies under root's home, which the test user cannot enter.
  mkdir "$work/lib"
  ln "$2" "$work/lib/libduckdb.so" 2>/dev/null || cp "$2" "$work/lib/libduckdb.so"
  chown -R postgres "$work"
  # WebKit's compositing needs a GPU the virtual display lacks: switched off here, not in the program.
  runuser -u postgres -- env STUDIO_WORK="$work" LD_LIBRARY_PATH="$work/lib" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$@"
  exit $?
fi

export XDG_DATA_HOME="$STUDIO_WORK/data"
cluster="$XDG_DATA_HOME/org.ostrel.Studio/postgres/data"
"$studio" >"$STUDIO_WORK/first.log" 2>&1 &
first=$!
fail() { echo "FAIL: $*"; cat "$STUDIO_WORK/first.log"; kill -KILL "$first" 2>/dev/null; exit 1; }

i=0
until [ -f "$cluster/postmaster.pid" ] && pgrep -P "$first" -x ot-desktop >/dev/null; do
  i=$((i + 1))
  [ $i -lt 600 ] || fail "the server and the sidecar did not start"
  kill -0 "$first" 2>/dev/null || fail "the first copy ended"
  sleep 0.1
done
port=$(sed -n 4p "$cluster/postmaster.pid")
sleep 2  # the sidecar writes its ready line

# A second copy presents the first copy's window and exits 0, starting nothing.
timeout 30 "$studio" >"$STUDIO_WORK/second.log" 2>&1 || fail "the second copy exited $?"
[ "$(pgrep -P "$first" -x ot-desktop | wc -l)" = 1 ] || fail "a second sidecar runs"
! grep -q "already running" "$STUDIO_WORK/second.log" || fail "the second copy launched on its own"

kill -TERM "$first"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
[ ! -f "$cluster/postmaster.pid" ] || fail "PostgreSQL still runs"
if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then fail "port $port still open"; fi
echo "ok"
