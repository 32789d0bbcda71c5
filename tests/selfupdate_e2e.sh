#!/usr/bin/env bash
# The self-update round trip with the real launcher: a copy of the launcher
# finds a different launcher published on the demo web server, downloads it,
# swaps it in, closes its window and starts it with --self-updated; the new
# launcher removes the ".old" copy and skips the check.
#   selfupdate_e2e.sh <source dir> <work dir> <demo-server.sh> <tarnwick-publish> <x11_close_window> <page dist>
# The launcher's server address and trusted CA are fixed when it is built, so
# this builds one of its own (in <work dir>, kept between runs) against the
# demo server, whose certificates and port are kept there too.
set -euo pipefail
src=$1
mkdir -p "$2"
work=$(realpath "$2")
demo=$3
publish=$4
closer=$5
dist=$6
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: skipped (run under scripts/with-xvfb.sh)"
  exit 77
fi

demodir="$work/demo"
build="$work/launcher-build"
tmp=$(mktemp -d /tmp/selfupdate_e2e.XXXXXX)
tmp=$(realpath "$tmp")
pids=()
. "$(dirname "$0")/../scripts/lib/cleanup.sh"
on_exit 'rm -rf "$tmp"'
on_exit 'stop_demo_server "$demodir"'
on_exit 'stop_pid "${pids[@]}"'
log="$tmp/local/VellariTarnwickLauncher/launcher.log"
fail() {
  echo "FAIL: $*"
  echo "--- log"; cat "$log" 2>/dev/null || true
  echo "--- stderr"; tail -20 "$tmp/stderr" 2>/dev/null || true
  exit 1
}

# The demo server, on the port of the last run when it is still free, so the
# launcher built for it need not change.
port=0
[ -f "$demodir/port" ] && port=$(cat "$demodir/port")
if ! "$demo" start --dir "$demodir" --port "$port" >"$work/demo-start.log" 2>&1; then
  "$demo" start --dir "$demodir" --port 0 >"$work/demo-start.log" 2>&1 || { cat "$work/demo-start.log"; exit 1; }
fi
url=$(cat "$demodir/url")

echo "building a launcher for $url (log: $work/launcher-build.log)"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_SERVER_URL="$url" -DTARNWICK_EXTRA_CA="$demodir/tls/ca.pem" \
  -DTARNWICK_FRONTEND_DIST="$dist" >"$work/launcher-build.log" 2>&1 || { tail -30 "$work/launcher-build.log"; exit 1; }
cmake --build "$build" --target tarnwick-launcher -j"$(nproc)" >>"$work/launcher-build.log" 2>&1 \
  || { tail -30 "$work/launcher-build.log"; exit 1; }

# The player's copy, and a different launcher on the server: the same program
# with a few bytes after its end, which the loader never looks at.
mkdir -p "$tmp/bin" "$tmp/work" "$tmp/local" "$tmp/roaming"
exe="$tmp/bin/tarnwick-launcher"
cp "$build/host/tarnwick-launcher" "$exe"
published="$demodir/site/client/launcher/tarnwick-launcher"
mkdir -p "$(dirname "$published")"
cp "$exe" "$published"
printf '\npublished %s\n' "$(date +%s%N)" >>"$published"
"$publish" launcher "$published" "$demodir/site/client/launcher.php" --url /client/launcher/tarnwick-launcher
old_sum=$(sha256sum "$exe" | cut -d' ' -f1)
new_sum=$(sha256sum "$published" | cut -d' ' -f1)

# Run 1: checks, swaps, closes its window by itself and starts the new one.
(cd "$tmp/work" && exec env LOCALAPPDATA="$tmp/local" APPDATA="$tmp/roaming" "$exe" >"$tmp/stdout" 2>>"$tmp/stderr") &
first=$!
pids+=("$first")
for _ in $(seq 1 600); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the first launcher did not close after the swap"
rc=0
wait "$first" || rc=$?
[ "$rc" -eq 0 ] || fail "first launcher exit code $rc"

cmp -s "$exe" "$published" || fail "the launcher path does not hold the published launcher"
[ -x "$exe" ] || fail "the new launcher is not executable"
[ -e "$exe.new" ] && fail "the .new file is left over"

second=$(sed -n 's/.*Self-update: started the new launcher, pid \([0-9]*\)$/\1/p' "$log" | tail -1)
[ -n "$second" ] || fail "no record of the new launcher's start"
pids+=("$second")

# Run 2: removes the .old copy, skips the check; closed as a window manager would.
for _ in $(seq 1 300); do grep -q "Self-update: started by an update, skipping the check" "$log" && break; sleep 0.1; done
for _ in $(seq 1 100); do [ -e "$exe.old" ] || break; sleep 0.1; done
[ -e "$exe.old" ] && fail "the .old copy is still there"
wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --all --onlyvisible --pid "$second" --name '^Vellari Tarnwick Launcher$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  kill -0 "$second" 2>/dev/null || fail "the new launcher ended before its window showed"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window of the new launcher"
[ "$(tr '\0' ' ' </proc/"$second"/cmdline)" = "$exe --self-updated " ] || fail "new launcher's command line"
[ "$(readlink /proc/"$second"/cwd)" = "$tmp/bin" ] || fail "new launcher's working folder"
"$closer" "$wid"
for _ in $(seq 1 200); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "the new launcher did not close"

msgs=$(cut -c21- "$log")
want=(
  "=== Vellari Tarnwick Launcher Starting ==="
  "Working directory: $tmp/work"
  "Server configuration (hardcoded): IPConnect=$url, ClientPath=Tarnwick"
  "Self-update: new launcher ${new_sum:0:12} (this one ${old_sum:0:12})"
  "Self-update: done, restarting $exe"
  "=== Launcher Closed ==="
  "=== Vellari Tarnwick Launcher Starting ==="
  "Working directory: $tmp/bin"
  "Self-update: removed $exe.old"
  "Self-update: started by an update, skipping the check"
  "=== Launcher Closed ==="
)
line=0
for w in "${want[@]}"; do
  n=$(tail -n +$((line + 1)) <<<"$msgs" | grep -n -x -F -- "$w" | head -1 | cut -d: -f1 || true)
  [ -n "$n" ] || fail "log lacks, after line $line: $w"
  line=$((line + n))
done
# The first run's last record may land among the second run's first ones.
first_closed=$(grep -n -x -F "=== Launcher Closed ===" <<<"$msgs" | head -1 | cut -d: -f1)
started=$(grep -n -x -F "Self-update: started the new launcher, pid $second" <<<"$msgs" | head -1 | cut -d: -f1)
[ "$started" -gt "$first_closed" ] || fail "the new launcher's start is not logged after the first run closed"
grep -q -E "Self-update failed|could not" <<<"$msgs" && fail "a self-update failure in the log"
[ "$(grep -c -x '=== Launcher Closed ===' <<<"$msgs")" -eq 2 ] || fail "two closing records"
echo "--- log"; cat "$log"
echo "ok"
