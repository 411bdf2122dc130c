#!/bin/sh
# Runs ostrel-studio under a virtual display and a session bus of its own, as an unprivileged
# user who only reads the build (the test's own user, or a user made for it when run as root, as
# CI is: PostgreSQL refuses root, and a normal user is who starts the shell). The first copy
# starts its server and sidecar, each finding its libraries in the build, and its page lists
# the local lab's examples; a screenshot shows the page drawn; the page's own script runs while
# evaluated or added script text is refused; every listener hears the sidecar's events; its timers
# keep their pace with the window unmapped; dialogs are answered through the test hook; a second copy hands over and exits 0; SIGTERM quits
# with status 0 after both children stopped. A second launch quit by SIGINT while it starts up
# waits for the start-up to settle and stops what it started; SIGHUP quits a third in order, and
# closing the window a fourth.
# Usage: studio_lifecycle.sh STUDIO
set -eu
studio=$1
if [ "$(id -u)" = 0 ]; then
  user=ostrel-tester
  # Made once per machine; a second test run making it at the same moment finds it made.
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
    id -u "$user" >/dev/null || { echo "FAIL: cannot make the user $user"; exit 1; }
  runuser -u "$user" -- test -x "$studio" ||
    { echo "FAIL: $user cannot run $studio: the build must be readable by other users"; exit 1; }
  work=$(mktemp -d /tmp/ot-studio-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cp "$(dirname "$0")/xwd_colours.py" "$work/"
  chown -R "$user:" "$work"
  # WebKit's compositing needs a GPU the virtual display lacks: switched off here, not in the program.
  # No library path is passed down: the programs find theirs on their own.
  runuser -u "$user" -- env -u LD_LIBRARY_PATH STUDIO_WORK="$work" HOME="$work" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    PATH=/usr/bin:/bin xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$@"
  exit $?
fi

if [ -z "${STUDIO_WORK:-}" ]; then
  # Started as an unprivileged user: the display, the bus and the folder are made here.
  work=$(mktemp -d /tmp/ot-studio-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cp "$(dirname "$0")/xwd_colours.py" "$work/"
  STUDIO_WORK="$work" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$@"
  exit $?
fi

export XDG_DATA_HOME="$STUDIO_WORK/data"
cluster="$XDG_DATA_HOME/org.ostrel.Studio/postgres/data"
hook="$STUDIO_WORK/hook"
mkdir -p "$hook"
log="$STUDIO_WORK/first.log"
OT_STUDIO_TEST_HOOK="$hook" "$studio" >"$log" 2>&1 &
first=$!
fail() {
  echo "FAIL: $*"
  cat "$log"
  kill -KILL "$first" 2>/dev/null
  exit 1
}

# probe NAME BODY: runs BODY as an async function in the page and prints its value as JSON (the
# members of an object in no fixed order: probes answer with arrays).
probe() {
  printf '%s' "$2" >"$hook/$1.tmp"
  mv "$hook/$1.tmp" "$hook/$1.js"
  i=0
  until [ -f "$hook/$1.out" ]; do
    i=$((i + 1))
    [ $i -lt 1200 ] || fail "no answer to the probe $1"
    kill -0 "$first" 2>/dev/null || fail "the studio ended during the probe $1"
    sleep 0.1
  done
  cat "$hook/$1.out"
}
# window NAME hide|show|close: unmaps, maps or closes the window.
window() {
  : >"$hook/$1.$2"
  i=0
  until [ -f "$hook/$1.out" ]; do
    i=$((i + 1))
    [ $i -lt 100 ] || fail "the window did not $2"
    sleep 0.1
  done
}
# expect WHAT ACTUAL WANTED
expect() { [ "$2" = "$3" ] || fail "$1: got $2, want $3"; }

invoke='const invoke = (cmd, args) => window.webkit.messageHandlers.ostrel.postMessage({cmd, args: args || {}});
const outcome = (p) => p.then((v) => ({value: v}), (e) => ({refused: String(e.message || e)}));'

# The page follows the start-up and then lists the local lab's examples.
listed=$(probe 01-listed '
for (let i = 0; i < 1200; i++) {
  const failed = document.querySelector("li.failed");
  if (failed) return "failed: " + failed.textContent;
  const rows = [...document.querySelectorAll("li.scenario")].map((li) => li.firstChild.textContent);
  if (rows.length) return rows.sort();
  await new Promise((r) => setTimeout(r, 100));
}
return "no scenarios listed";')
expect "the listed scenarios" "$listed" '["ping_pong","scent_trails"]'
steps=$(probe 02-a-steps 'return [...document.querySelectorAll("li.step")].map((li) => li.textContent);')
expect "the start-up steps" "$steps" \
  '["Setting up PostgreSQL (first launch)","Starting PostgreSQL","Starting the sidecar","Opening records","Opening the lab"]'

# The notices of the components the program carries come from its resource folder.
notices=$(probe 02-notices "$invoke"'
const names = JSON.parse(await invoke("third_party_notices")).map((c) => c.name);
return ["GTK", "WebKitGTK", "PostgreSQL", "DuckDB"].filter((n) => !names.includes(n));')
expect "the components missing from the notices" "$notices" '[]'

# The window "Ostrel Studio" (1280 by 800) shows the page: the header, the start-up list and the
# scenario rows are drawn.
xwd -name "Ostrel Studio" -silent >"$STUDIO_WORK/shot.xwd" || fail "no window titled Ostrel Studio"
shot=$(/usr/bin/python3 "$STUDIO_WORK/xwd_colours.py" "$STUDIO_WORK/shot.xwd" 1d4e6b e3eef5 e08a1e f4f1ea 2>&1) ||
  fail "the screenshot lacks the page: $shot"
expect "the window's size" "${shot% *}" 1280x800
[ "${shot#* }" -ge 50 ] || fail "the screenshot holds ${shot#* } colours only"

# The page's inline script runs (its hash and nonce are in the policy); script text evaluated or
# added at run time is refused, and so are commands other than the shell's own, foreign
# navigations and new windows.
refusals=$(probe 03-refusals "$invoke"'
const out = {inline: typeof window.ostrelDeliver};
try { eval("1"); out.eval = "ran"; } catch (e) { out.eval = e.name; }
try { new Function("return 1")(); out.function = "ran"; } catch (e) { out.function = e.name; }
window.addedRan = false;
const script = document.createElement("script");
script.textContent = "window.addedRan = true;";
document.head.appendChild(script);
out.added = window.addedRan;
out.title = await outcome(invoke("set_title", {title: "x"}));
out.open = window.open("ostrel://localhost/other") === null ? "blocked" : "opened";
location.href = "http://127.0.0.1:9/";
await new Promise((r) => setTimeout(r, 500));
out.location = location.href;
return Object.entries(out);')
expect "the refusals" "$refusals" \
  '[["inline","function"],["eval","EvalError"],["function","EvalError"],["added",false],["title",{"refused":"command not allowed"}],["open","blocked"],["location","ostrel://localhost/index.html"]]'

# Every listener of "sidecar-event" gets the sidecar's event line whole (a deployment is a change
# of the lab); the page's own events reach its listeners until they unlisten.
events=$(probe 04-events "$invoke"'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const got = [[], [], []];
await listen("sidecar-event", (m) => got[0].push(m));
const second = await listen("sidecar-event", (m) => got[1].push(m));
const yaml = "type: ostrel_scenario\nname: event_demo\nstate_machines:\n  Cow:\n    init_state: idle\n" +
  "    spawn: {seed: 3}\n    states:\n      idle:\n        events:\n          - name: graze\n" +
  "            actions: [{type: transition, state: idle}]\n        probabilities: {0: [0.5, 0.5]}\n" +
  "        dwell: {dist: fixed, value: 1}\n";
const deployed = await invoke("sidecar_request", {request: {operation: "api.request", method: "POST",
  path: "/scenarios/yaml", contentType: "text/plain", body: btoa(yaml)}});
for (let i = 0; i < 100 && !(got[0].length && got[1].length); i++) await sleep(100);
const whole = (m) => m.event === "sidecar-event" && typeof m.payload.event.kind === "string";
const ping = await listen("ui:ping", (m) => got[2].push(m.payload));
await invoke("plugin:event|emit", {event: "ui:ping", payload: 1});
await ping();
await invoke("plugin:event|emit", {event: "ui:ping", payload: 2});
await sleep(300);
await second();
return [deployed.result.status, got[0].length > 0 && got[0].every(whole), got[1].length > 0 && got[1].every(whole),
        got[2]];')
expect "the events" "$events" '[201,true,true,[1]]'

# Dialogs through the hook: a cancelled folder choice is null; a download with bad data is
# refused after its dialog and writes nothing; good data is written whole.
saved="$STUDIO_WORK/saved.csv"
printf '%s\n' "$saved" >"$hook/save"
dialogs=$(probe 05-dialogs "$invoke"'
return [await outcome(invoke("pick_scenario_folder")),
        await outcome(invoke("save_download", {filename: "out.csv", data: "YWJ"})),
        await outcome(invoke("save_download", {filename: "out.csv", data: "YWJj"}))];')
expect "the dialogs" "$dialogs" \
  '[{"value":null},{"refused":"reading the download: illegal base64 data"},{"value":true}]'
expect "the saved download" "$(cat "$saved")" abc
expect "the dialogs asked" "$(tr '\t\n' ',;' <"$hook/dialogs.log")" "Open scenario folder,;Save,out.csv;Save,out.csv;"

# With the window unmapped, a 50 ms timer keeps its pace (a throttled page gets about one tick
# a second).
window 06 hide
pace=$(probe 07-pace '
let ticks = 0;
const timer = setInterval(() => ticks++, 50);
await new Promise((r) => setTimeout(r, 3000));
clearInterval(timer);
return [document.visibilityState, ticks >= 20 ? "kept its pace" : ticks + " ticks in 3 s"];')
window 08 show
expect "the timers while unmapped" "$pace" '["hidden","kept its pace"]'

# Neither the server nor the sidecar holds the data folder's lock.
sidecar=$(pgrep -P "$first" -x ot-desktop) || fail "no sidecar runs"
postmaster=$(head -n 1 "$cluster/postmaster.pid")
for pid in $sidecar $postmaster; do
  if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q instance.lock; then fail "process $pid holds instance.lock"; fi
done
port=$(sed -n 4p "$cluster/postmaster.pid")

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

# A later launch quit while it starts up: the quit waits for the start-up, then stops both.
log="$STUDIO_WORK/third.log"
"$studio" >"$log" 2>&1 &
first=$!
i=0
until [ -f "$cluster/postmaster.pid" ]; do
  i=$((i + 1))
  [ $i -lt 600 ] || fail "the later launch started no server"
  sleep 0.1
done
kill -INT "$first"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGINT during start-up"
[ ! -f "$cluster/postmaster.pid" ] || fail "PostgreSQL still runs after a quit during start-up"

# SIGHUP (a closed terminal) quits a running studio in order too.
log="$STUDIO_WORK/fourth.log"
"$studio" >"$log" 2>&1 &
first=$!
i=0
until grep -q 'REST API at' "$log" 2>/dev/null; do
  i=$((i + 1))
  [ $i -lt 600 ] || fail "the fourth launch did not start its sidecar"
  sleep 0.1
done
kill -HUP "$first"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGHUP"
[ ! -f "$cluster/postmaster.pid" ] || fail "PostgreSQL still runs after SIGHUP"
# Closing the window quits in order: the sidecar and the server stop, and the exit status is 0.
log="$STUDIO_WORK/fifth.log"
rm -f "$hook"/*.out
OT_STUDIO_TEST_HOOK="$hook" "$studio" >"$log" 2>&1 &
first=$!
probe 09-ready '
for (let i = 0; i < 1200 && !document.querySelector("li.scenario, li.failed"); i++)
  await new Promise((r) => setTimeout(r, 100));
return document.querySelectorAll("li.scenario").length;' >/dev/null
window 10 close
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "exit status $status after the window was closed"
[ ! -f "$cluster/postmaster.pid" ] || fail "PostgreSQL still runs after the window was closed"
if grep -qa "OT_DESKTOP_DATA_DIR=$XDG_DATA_HOME" /proc/[0-9]*/environ 2>/dev/null; then fail "a sidecar is left running"; fi
echo "ok"
