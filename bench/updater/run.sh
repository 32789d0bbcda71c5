#!/usr/bin/env bash
# Benchmark of the client updater against the nginx demo server over TLS.
#
#   bench/updater/run.sh [loopback|latency|slowlink|patch]   (from anywhere; builds the release tools first)
#
# patch (bench/updater/patch.sh) measures a small patch of a large archive
# against zsync and casync; see that script. For the others:
#
# It makes a synthetic client of about 2 GiB in 4,000 files (kept in WORK for
# the next run) and publishes it with tarnwick-publish on the demo server.
#
# loopback (the default) measures in one run:
#   1. a full download into an empty folder with tarnwick-cli against one curl
#      process fetching the same files over one reused connection (also shown:
#      curl followed by sync, since the updater flushes every file to disk);
#   2. a pass over the now current folder ("Up to date") against the machine's
#      SHA-256 limit (openssl speed on all cores) and against sha256sum in
#      parallel over the same files;
#   3. the peak resident memory of tarnwick-cli during the full download;
#   4. with a 100,000-entry manifest whose files are all missing, the time from
#      the start of the call to its first "Downloading" status, and its parts
#      (the pass's own diagnostic lines: manifest fetched and read, plan, local
#      files, preflight; the rest is process start) beside curl fetching the
#      same manifest and one small call (GetServerInfo);
#   5. cold cache (as root): the "Up to date" pass right after the page cache
#      was dropped, against the disk's own read rate over the same files
#      (xargs -P$(nproc) cat after another drop); skipped with a note otherwise.
#
# latency puts tarnwick-relay (bench/updater/relay.cpp) between the clients and
# nginx: every chunk held DELAY_MS (20) in each direction, each direction paced
# to RATE_MBIT (200) shared by all connections. It measures in one run:
#   1. the full install with tarnwick-cli, one sequential `curl -K`, and curl's
#      parallel mode (`curl -Z --parallel-max 6 -K`), beside the time the
#      bandwidth alone needs (bytes / rate);
#   2. resume: tarnwick-cli killed half-way through a 1 GiB file and run again;
#      the bytes nginx sent on the second run, against the half still missing.
#
# slowlink installs a small client of SLOW_FILES (6) files of SLOW_BYTES
# (80,000) each over tarnwick-relay at SLOW_RATE bytes/s (5,000) shared by all
# connections, DELAY_MS each way: six transfers get about 830 B/s each, under
# the 1 KiB/s the low-speed rule asks of one transfer, so the pass must judge
# them together to finish. It shows whether the install finished and its time
# beside what the bandwidth alone needs (96 s). It needs no synthetic client.
# Environment: WORK (default build/bench-updater), FILES (4000), MIB (2048),
# DELAY_MS, RATE_MBIT, SLOW_FILES, SLOW_BYTES, SLOW_RATE, JOBS (build jobs, 4), BASELINE (loopback: another
# tarnwick-cli, e.g. one built from an earlier commit, measured in the same
# rounds for figures 1, 2 and 4 and shown beside them).
# Needs: cmake, nginx, curl, openssl, GNU time (installed when missing, as root).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${WORK:-$ROOT/build/bench-updater}"
FILES="${FILES:-4000}"
MIB="${MIB:-2048}"
NPROC="$(nproc)"
MODE="${1:-loopback}"
DELAY_MS="${DELAY_MS:-20}"
RATE_MBIT="${RATE_MBIT:-200}"
JOBS="${JOBS:-4}"
case "$MODE" in loopback | latency | slowlink | patch) ;; *) echo "usage: $0 [loopback|latency|slowlink|patch]" >&2; exit 2 ;; esac

cd "$ROOT"
if [ ! -x /usr/bin/time ]; then
  echo "installing GNU time"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi
echo "building the release tools"
cmake --preset release >/dev/null
cmake --build --preset release -j"$JOBS" --target tarnwick-cli tarnwick-publish tarnwick-relay >/dev/null
# Copies, so a rebuild while the benchmark runs changes nothing under it.
mkdir -p "$WORK/bin"
cp "$ROOT/build/release/tools/cli/tarnwick-cli" "$ROOT/build/release/tools/publish/tarnwick-publish" \
  "$ROOT/build/release/bench/updater/tarnwick-relay" "$WORK/bin/"
CLI="$WORK/bin/tarnwick-cli"
PUBLISH="$WORK/bin/tarnwick-publish"
RELAY="$WORK/bin/tarnwick-relay"
DEMO="$ROOT/tools/demo-server/demo-server.sh"
if [ "$MODE" = patch ]; then
  BIN="$WORK/bin" WORK="${PATCH_WORK:-$WORK/patch}" exec "$HERE/patch.sh"
fi

if [ "$MODE" = slowlink ]; then
  SLOW_FILES="${SLOW_FILES:-6}"
  SLOW_BYTES="${SLOW_BYTES:-80000}"
  SLOW_RATE="${SLOW_RATE:-5000}"
  SLOW="$WORK/slowlink"
  rm -rf "$SLOW"
  mkdir -p "$SLOW/client/data"
  for i in $(seq "$SLOW_FILES"); do head -c "$SLOW_BYTES" /dev/urandom > "$SLOW/client/data/slow$i.bin"; done
  . "$ROOT/scripts/lib/cleanup.sh"
  on_exit 'stop_demo_server "$SLOW/server"'
  on_exit 'stop_pid "${RELAY_PID:-}"'
  "$DEMO" start --dir "$SLOW/server" --port 0 --publish "$PUBLISH" --client "$SLOW/client" >/dev/null
  PORT="$(cat "$SLOW/server/url")"
  PORT="${PORT##*:}"
  RATE=$(awk -v r="$SLOW_RATE" 'BEGIN {printf "%.6f", r * 8 / 1e6}')
  "$RELAY" "$PORT" "$DELAY_MS" "$RATE" > "$SLOW/relay.port" 2> "$SLOW/relay.log" &
  RELAY_PID=$!
  for _ in $(seq 100); do [ -s "$SLOW/relay.port" ] && break; sleep 0.1; done
  RPORT="$(head -1 "$SLOW/relay.port")"
  [ -n "$RPORT" ] || { echo "the relay did not start" >&2; exit 1; }
  t0=$(date +%s.%N)
  "$CLI" --server "https://127.0.0.1:$RPORT" --ca "$SLOW/server/tls/ca.pem" \
    call UpdateFromManifest /client/manifest.php "$SLOW/out" > "$SLOW/events.jsonl" 2> "$SLOW/diag.txt" || true
  t1=$(date +%s.%N)
  SECS=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", b - a}')
  BW=$(awk -v n="$SLOW_FILES" -v b="$SLOW_BYTES" -v r="$SLOW_RATE" 'BEGIN {printf "%.1f", n * b / r}')
  RETRIES=$(grep -c '"Retrying' "$SLOW/events.jsonl" || true)
  if tail -1 "$SLOW/events.jsonl" | grep -q '"result"' && diff -r "$SLOW/client" "$SLOW/out" >/dev/null; then
    RESULT="finished, every file right"
  else
    RESULT="FAILED: $(tail -1 "$SLOW/events.jsonl")"
  fi
  echo
  echo "updater slow-link benchmark: $SLOW_FILES files of $SLOW_BYTES bytes, relay ${DELAY_MS} ms each way, $SLOW_RATE bytes/s shared (nproc $NPROC)"
  printf '1. slow link        %s in %s s (bandwidth alone %s s), %s retries (goal: finished, no retry)\n' \
    "$RESULT" "$SECS" "$BW" "$RETRIES"
  exit 0
fi

SERVER="$WORK/server"
FILESDIR="$SERVER/site/client/files"
mkdir -p "$WORK"
# The client lives inside the server's site; made once and kept between runs.
if [ ! -f "$WORK/client.done" ] || [ "$(cat "$WORK/client.done")" != "$FILES $MIB" ]; then
  echo "making the synthetic client ($FILES files, $MIB MiB)"
  rm -rf "$SERVER" "$WORK/client.sizes"
  "$HERE/make-client.sh" "$WORK/client" "$FILES" "$MIB"
  mkdir -p "$SERVER/site/client"
  mv "$WORK/client" "$FILESDIR"
  echo "$FILES $MIB" > "$WORK/client.done"
fi

"$DEMO" stop --dir "$SERVER" >/dev/null || true
. "$ROOT/scripts/lib/cleanup.sh"
on_exit 'stop_demo_server "$SERVER"'
on_exit 'stop_pid "${CLI_PID:-}"'
on_exit 'stop_pid "${RELAY_PID:-}"'
echo "starting the demo server (publishing the manifest)"
"$DEMO" start --dir "$SERVER" --port 0 --publish "$PUBLISH" >/dev/null
URL="$(cat "$SERVER/url")"
CA="$SERVER/tls/ca.pem"

# The files an update fetches: every published file except dot files, which it skips.
( cd "$FILESDIR" && find . -type f ! -name '.*' -printf '%P\n' | LC_ALL=C sort ) > "$WORK/list.txt"
COUNT="$(wc -l < "$WORK/list.txt")"
BYTES="$(cd "$FILESDIR" && tr '\n' '\0' < "$WORK/list.txt" | xargs -0 stat -c %s | awk '{s+=$1} END {printf "%.0f", s}')"
# Warm the server's page cache so both downloads read from memory.
tr '\n' '\0' < "$WORK/list.txt" | (cd "$FILESDIR" && xargs -0 cat) > /dev/null

now() { date +%s.%N; }
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
secs() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
fresh() { rm -rf "$1"; sync; sleep 1; }
goal() { awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN {ok = (op == "<=") ? v <= g : (op == ">=") ? v >= g : v < g; print ok ? "met" : "MISSED"}'; }

if [ "$MODE" = latency ]; then
  PORT="${URL##*:}"
  rm -f "$WORK/relay.port"
  "$RELAY" "$PORT" "$DELAY_MS" "$RATE_MBIT" > "$WORK/relay.port" 2> "$WORK/relay.log" &
  RELAY_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/relay.port" ] && break; sleep 0.1; done
  RPORT="$(head -1 "$WORK/relay.port")"
  [ -n "$RPORT" ] || { echo "the relay did not start" >&2; exit 1; }
  RURL="https://127.0.0.1:$RPORT"
  OUT="$WORK/out-latency"
  curl_cfg() {  # curl_cfg FILE: the client's files through the relay into OUT
    {
      echo "silent"
      echo "fail"
      echo "create-dirs"
      echo "cacert = \"$CA\""
      while IFS= read -r rel; do
        echo "url = \"$RURL/client/files/$rel\""
        echo "output = \"$OUT/$rel\""
      done < "$WORK/list.txt"
    } > "$1"
  }
  curl_cfg "$WORK/curl-relay.cfg"
  fresh "$OUT"
  t0=$(now); curl -K "$WORK/curl-relay.cfg"; t1=$(now)
  SEQ_S=$(secs "$t0" "$t1")
  fresh "$OUT"
  t0=$(now); curl --no-progress-meter -Z --parallel-max 6 -K "$WORK/curl-relay.cfg"; t1=$(now)
  PAR_S=$(secs "$t0" "$t1")
  fresh "$OUT"
  t0=$(now)
  /usr/bin/time -v -o "$WORK/time-latency.txt" "$CLI" --server "$RURL" --ca "$CA" \
    call UpdateFromManifest /client/manifest.php "$OUT" > "$WORK/events-latency.jsonl" 2> "$WORK/diag-latency.txt"
  t1=$(now)
  CLI_S=$(secs "$t0" "$t1")
  tail -1 "$WORK/events-latency.jsonl" | grep -q '"result"' || { echo "full install failed" >&2; tail -3 "$WORK/events-latency.jsonl" >&2; exit 1; }
  RSS_MIB=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$WORK/time-latency.txt")
  fresh "$OUT"
  BW_S=$(awk -v b="$BYTES" -v r="$RATE_MBIT" 'BEGIN {printf "%.3f", b * 8 / (r * 1e6)}')

  # Resume: one 1 GiB file in a manifest of its own, outside the client's
  # files so the other figures never include it.
  BIG="$SERVER/site/resume/big.bin"
  if [ ! -f "$BIG" ] || [ "$(stat -c %s "$BIG")" != 1073741824 ]; then
    mkdir -p "$(dirname "$BIG")"
    head -c 1073741824 /dev/urandom > "$BIG"
  fi
  BIG_SHA=$(sha256sum "$BIG" | cut -d' ' -f1)
  printf '{"app":"Tarnwick","version":"bench","base_url":"","files":[{"path":"resume/big.bin","size":1073741824,"sha256":"%s","url":"%s"}]}\n' \
    "$BIG_SHA" "$RURL/resume/big.bin" > "$SERVER/site/client/manifest-resume.php"
  cat "$BIG" > /dev/null
  RES="$WORK/out-resume"
  fresh "$RES"
  # Killed once half of the file is on disk; its events go to a file, so no
  # reader of them can slow the transfer down.
  "$CLI" --server "$RURL" --ca "$CA" call UpdateFromManifest /client/manifest-resume.php "$RES" \
    > "$WORK/events-resume1.jsonl" 2>/dev/null &
  CLI_PID=$!
  HALF=""
  for _ in $(seq 6000); do
    s=$(stat -c %s "$RES/resume/big.bin.part" 2>/dev/null || echo 0)
    if [ "$s" -ge 536870912 ]; then HALF=$s; break; fi
    kill -0 "$CLI_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$CLI_PID" 2>/dev/null || true
  wait "$CLI_PID" 2>/dev/null || true
  CLI_PID=""
  [ -n "$HALF" ] || { echo "the resume run never reached half of the file" >&2; exit 1; }
  KEPT=$(stat -c %s "$RES/resume/big.bin.part" 2>/dev/null || echo 0)
  LOG="$SERVER/logs/access.log"
  SKIP=$(wc -l < "$LOG")
  "$CLI" --server "$RURL" --ca "$CA" call UpdateFromManifest /client/manifest-resume.php "$RES" \
    > "$WORK/events-resume.jsonl" 2>/dev/null
  tail -1 "$WORK/events-resume.jsonl" | grep -q '"result"' || { echo "resumed run failed" >&2; tail -3 "$WORK/events-resume.jsonl" >&2; exit 1; }
  cmp -s "$BIG" "$RES/resume/big.bin" || { echo "resumed file differs from the published one" >&2; exit 1; }
  # Combined log format: the body bytes follow the quoted request and the status.
  SECOND=$(tail -n +"$((SKIP + 1))" "$LOG" | awk '/resume\/big.bin/ {split($0, q, "\""); split(q[3], f, " "); s += f[2]} END {printf "%.0f", s}')
  MISSING=$((1073741824 - KEPT))
  rm -rf "$RES"

  PAR_RATIO=$(ratio "$CLI_S" "$PAR_S")
  BW_RATIO=$(ratio "$CLI_S" "$BW_S")
  echo
  echo "updater latency benchmark: $COUNT files, $BYTES bytes, relay ${DELAY_MS} ms each way, ${RATE_MBIT} Mbit/s (nproc $NPROC)"
  printf '1. full install     tarnwick-cli %8s s\n' "$CLI_S"
  printf '                    curl -K (one after another) %8s s: ratio %sx\n' "$SEQ_S" "$(ratio "$CLI_S" "$SEQ_S")"
  printf '                    curl -Z --parallel-max 6   %8s s: ratio %sx (goal <= 1.0x: %s)\n' "$PAR_S" "$PAR_RATIO" "$(goal "$PAR_RATIO" "<=" 1.0)"
  printf '                    bandwidth alone            %8s s: ratio %sx (goal <= 1.3x: %s)\n' "$BW_S" "$BW_RATIO" "$(goal "$BW_RATIO" "<=" 1.3)"
  printf '                    peak memory %s MiB\n' "$RSS_MIB"
  printf '2. resume           killed with %s bytes in the .part; the second run fetched %s bytes,\n' "$KEPT" "$SECOND"
  printf '                    missing %s bytes (goal <= missing + 1 MiB: %s)\n' "$MISSING" "$(goal "$SECOND" "<=" "$((MISSING + 1048576))")"
  exit 0
fi

# 1. Full download: curl, then tarnwick-cli, each into an empty folder.
CURL_OUT="$WORK/out-curl"
CLI_OUT="$WORK/out-cli"
{
  echo "silent"
  echo "fail"
  echo "create-dirs"
  echo "cacert = \"$CA\""
  while IFS= read -r rel; do
    echo "url = \"$URL/client/files/$rel\""
    echo "output = \"$CURL_OUT/$rel\""
  done < "$WORK/list.txt"
} > "$WORK/curl.cfg"
# Best of two rounds, side by side: other work on the machine only ever slows a run down.
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (a == "" || b < a) ? b : a}'; }
CURL_S=""
CURL_SYNC_S=""
CLI_S=""
RSS_KB=0
BASE_CLI_S=""
BASE_RSS_KB=0
# full_download BIN: one full download into CLI_OUT; sets LAST_S and LAST_RSS_KB.
full_download() {
  fresh "$CLI_OUT"
  t0=$(now)
  /usr/bin/time -v -o "$WORK/time-full.txt" "$1" --server "$URL" --ca "$CA" \
    call UpdateFromManifest /client/manifest.php "$CLI_OUT" > "$WORK/events-full.jsonl" 2> "$WORK/diag-full.txt"
  t1=$(now)
  LAST_S=$(secs "$t0" "$t1")
  grep -q '"data":"Ready"' "$WORK/events-full.jsonl" || { echo "full download did not end in Ready" >&2; exit 1; }
  tail -1 "$WORK/events-full.jsonl" | grep -q '"result"' || { echo "full download failed" >&2; tail -3 "$WORK/events-full.jsonl" >&2; exit 1; }
  LAST_RSS_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time-full.txt")
}
for round in 1 2; do
  fresh "$CURL_OUT"
  t0=$(now)
  curl -K "$WORK/curl.cfg"
  t1=$(now)
  sync
  t2=$(now)
  CURL_S=$(best "$CURL_S" "$(secs "$t0" "$t1")")
  CURL_SYNC_S=$(best "$CURL_SYNC_S" "$(secs "$t0" "$t2")")
  rm -rf "$CURL_OUT"

  if [ -n "${BASELINE:-}" ]; then
    full_download "$BASELINE"
    BASE_CLI_S=$(best "$BASE_CLI_S" "$LAST_S")
    BASE_RSS_KB=$(awk -v a="$BASE_RSS_KB" -v b="$LAST_RSS_KB" 'BEGIN {print (b > a) ? b : a}')
  fi
  full_download "$CLI"
  CLI_S=$(best "$CLI_S" "$LAST_S")
  RSS_KB=$(awk -v a="$RSS_KB" -v b="$LAST_RSS_KB" 'BEGIN {print (b > a) ? b : a}')
done

# 2. A pass over the current folder, files in the page cache; best of three,
# each round beside the SHA-256 limit measured right then (the best of those).
sha_limit_mbs() {
  openssl speed -evp sha256 -bytes 65536 -seconds 1 -multi "$NPROC" 2>/dev/null |
    awk '/^sha256/ {v=$NF} END {sub(/k$/, "", v); printf "%.0f", v * 1000 / 1e6}'
}
SCAN_S=""
SUM_S=""
BASE_SCAN_S=""
LIMIT_MBS=0
for run in 1 2 3; do
  LIMIT_MBS=$(awk -v a="$LIMIT_MBS" -v b="$(sha_limit_mbs)" 'BEGIN {print (b > a) ? b : a}')
  if [ -n "${BASELINE:-}" ]; then
    t0=$(now)
    "$BASELINE" --server "$URL" --ca "$CA" call UpdateFromManifest /client/manifest.php "$CLI_OUT" > /dev/null 2>&1
    t1=$(now)
    BASE_SCAN_S=$(best "$BASE_SCAN_S" "$(secs "$t0" "$t1")")
  fi
  t0=$(now)
  "$CLI" --server "$URL" --ca "$CA" call UpdateFromManifest /client/manifest.php "$CLI_OUT" \
    > "$WORK/events-current.jsonl" 2> "$WORK/diag-current.txt"
  t1=$(now)
  SCAN_S=$(best "$SCAN_S" "$(secs "$t0" "$t1")")
  grep -q '"data":"Up to date"' "$WORK/events-current.jsonl" || { echo "second pass was not up to date" >&2; exit 1; }
  t0=$(now)
  (cd "$CLI_OUT" && tr '\n' '\0' < "$WORK/list.txt" | xargs -0 -P"$NPROC" -n 32 sha256sum > /dev/null)
  t1=$(now)
  SUM_S=$(best "$SUM_S" "$(secs "$t0" "$t1")")
done
# The fixed cost of any call: process start, trust store, TLS handshake, one small request.
BASE_S=""
for run in 1 2 3; do
  t0=$(now)
  "$CLI" --server "$URL" --ca "$CA" call GetServerInfo /client/info.php > /dev/null 2>&1
  t1=$(now)
  BASE_S=$(best "$BASE_S" "$(secs "$t0" "$t1")")
done
SCAN_MBS=$(awk -v b="$BYTES" -v s="$SCAN_S" 'BEGIN {printf "%.0f", b / s / 1e6}')
SCAN_ONLY_MBS=$(awk -v b="$BYTES" -v s="$SCAN_S" -v f="$BASE_S" 'BEGIN {printf "%.0f", b / (s - f) / 1e6}')
SUM_MBS=$(awk -v b="$BYTES" -v s="$SUM_S" 'BEGIN {printf "%.0f", b / s / 1e6}')

# 3 is RSS_KB above. 4. A 100,000-entry manifest of missing files, 0.55 GB
# in all: small enough that the pass's free-space check passes on a shared disk.
awk 'BEGIN {
  printf "{\"app\":\"Tarnwick\",\"version\":\"bench\",\"base_url\":\"\",\"files\":["
  for (i = 0; i < 100000; i++) {
    h = sprintf("%08x", i * 2654435761 % 4294967296)
    printf "%s\n {\"path\": \"missing/d%03d/s%02d/file_%06d.bin\", \"size\": %d, \"sha256\": \"%s%s%s%s%s%s%s%s\"}", \
      (i ? "," : ""), i % 211, i % 17, i, 1000 + i * 7919 % 9000, h, h, h, h, h, h, h, h
  }
  printf "\n]}\n"
}' > "$SERVER/site/client/manifest100k.php"
MANIFEST_BYTES=$(stat -c %s "$SERVER/site/client/manifest100k.php")
EMPTY="$WORK/out-100k"
# first_downloading BIN [DIAG]: seconds from the start of the call to its first
# "Downloading"; best of three. DIAG keeps the diagnostic lines of the best run.
first_downloading() {
  local bestS="" start line at
  for _ in 1 2 3; do
    fresh "$EMPTY"
    at=""
    start=$EPOCHREALTIME
    coproc CLIPROC { exec "$1" --server "$URL" --ca "$CA" call UpdateFromManifest /client/manifest100k.php "$EMPTY" 2>"$WORK/diag-100k.txt"; }
    CLI_PID=$CLIPROC_PID
    while IFS= read -r -t 30 line <&"${CLIPROC[0]}"; do
      case "$line" in
        *'"data":"Downloading '*) at=$(secs "$start" "$EPOCHREALTIME"); break ;;
        *'"result"'* | *'"error"'*) break ;;
      esac
    done
    kill "$CLI_PID" 2>/dev/null || true
    wait "$CLI_PID" 2>/dev/null || true
    CLI_PID=""
    if [ -n "$at" ] && [ "$(best "$bestS" "$at")" = "$at" ]; then
      bestS=$at
      [ -n "${2:-}" ] && cp "$WORK/diag-100k.txt" "$2"
    fi
  done
  rm -rf "$EMPTY"
  echo "$bestS"
}
BASE_FIRST_S=""
[ -n "${BASELINE:-}" ] && BASE_FIRST_S=$(first_downloading "$BASELINE")
FIRST_S=$(first_downloading "$CLI" "$WORK/diag-100k-best.txt")
[ -n "$FIRST_S" ] || { echo "no Downloading status from the 100,000-entry manifest" >&2; exit 1; }
# Its parts, from the best run's diagnostic lines:
#   "Examined N local files, M to fetch: manifest A s, plan B s, local files C s"
#   "Preflight D s: ..."
part() { sed -n "s/.*[:,] $1 \([0-9.]*\) s.*/\1/p" "$WORK/diag-100k-best.txt" | head -1; }
P_MANIFEST=$(part manifest)
P_PLAN=$(part plan)
P_LOCAL=$(part "local files")
P_PRE=$(sed -n 's/^Preflight \([0-9.]*\) s.*/\1/p' "$WORK/diag-100k-best.txt" | head -1)
P_REST=$(awk -v t="$FIRST_S" -v a="$P_MANIFEST" -v b="$P_PLAN" -v c="$P_LOCAL" -v d="$P_PRE" 'BEGIN {printf "%.3f", t - a - b - c - d}')
# The transport's share of "manifest": curl fetching the same answer (gzip, TLS).
FETCH_S=""
for run in 1 2 3; do
  t0=$(now)
  curl -s --compressed --cacert "$CA" -o /dev/null "$URL/client/manifest100k.php"
  t1=$(now)
  FETCH_S=$(best "$FETCH_S" "$(secs "$t0" "$t1")")
done

# 5. Cold cache: the first pass after a reboot, when the disk sets the pace.
# The page cache is dropped before each pass and each peer read (the tools'
# own files and the manifest included, as after a reboot); best of three.
COLD_NOTE=""
if [ "$(id -u)" = 0 ] && (sync && echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
  drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
  COLD_S=""
  READ_S=""
  for run in 1 2 3; do
    drop_caches
    t0=$(now)
    "$CLI" --server "$URL" --ca "$CA" call UpdateFromManifest /client/manifest.php "$CLI_OUT" \
      > "$WORK/events-cold.jsonl" 2> "$WORK/diag-cold.txt"
    t1=$(now)
    grep -q '"data":"Up to date"' "$WORK/events-cold.jsonl" || { echo "cold pass was not up to date" >&2; exit 1; }
    COLD_S=$(best "$COLD_S" "$(secs "$t0" "$t1")")
    drop_caches
    t0=$(now)
    (cd "$CLI_OUT" && tr '\n' '\0' < "$WORK/list.txt" | xargs -0 -P"$NPROC" -n 32 cat > /dev/null)
    t1=$(now)
    READ_S=$(best "$READ_S" "$(secs "$t0" "$t1")")
  done
  COLD_MBS=$(awk -v b="$BYTES" -v s="$COLD_S" 'BEGIN {printf "%.0f", b / s / 1e6}')
  READ_MBS=$(awk -v b="$BYTES" -v s="$READ_S" 'BEGIN {printf "%.0f", b / s / 1e6}')
  COLD_PCT=$(awk -v a="$COLD_MBS" -v b="$READ_MBS" 'BEGIN {printf "%.0f", 100 * a / b}')
elif [ "$(id -u)" = 0 ]; then
  COLD_NOTE="skipped: /proc/sys/vm/drop_caches cannot be written here (a container without that right)"
else
  COLD_NOTE="skipped: dropping the page cache needs root (/proc/sys/vm/drop_caches)"
fi

FULL_RATIO=$(ratio "$CLI_S" "$CURL_S")
SYNC_RATIO=$(ratio "$CLI_S" "$CURL_SYNC_S")
SCAN_PCT=$(awk -v a="$SCAN_MBS" -v b="$LIMIT_MBS" 'BEGIN {printf "%.0f", 100 * a / b}')
SUM_RATIO=$(ratio "$SCAN_MBS" "$SUM_MBS")
RSS_MIB=$(awk -v k="$RSS_KB" 'BEGIN {printf "%.1f", k / 1024}')

echo
echo "updater benchmark: nproc $NPROC, $COUNT files, $BYTES bytes, server $URL (TLS)"
echo "load average at the start $LOAD_START, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
printf '1. full download    tarnwick-cli %8s s   curl -K %8s s   ratio %sx (goal <= 1.10x: %s)\n' \
  "$CLI_S" "$CURL_S" "$FULL_RATIO" "$(goal "$FULL_RATIO" "<=" 1.10)"
printf '                    (curl + sync to disk %s s: ratio %sx; the updater flushes every file before it replaces it)\n' \
  "$CURL_SYNC_S" "$SYNC_RATIO"
printf '2. up-to-date pass  %8s s = %s MB/s; SHA-256 limit (openssl, %s cores) %s MB/s: %s%% (goal >= 80%%: %s)\n' \
  "$SCAN_S" "$SCAN_MBS" "$NPROC" "$LIMIT_MBS" "$SCAN_PCT" "$(goal "$SCAN_PCT" ">=" 80)"
printf '                    without the fixed cost of one call (GetServerInfo: %s s): %s MB/s = %s%% of the limit\n' \
  "$BASE_S" "$SCAN_ONLY_MBS" "$(awk -v a="$SCAN_ONLY_MBS" -v b="$LIMIT_MBS" 'BEGIN {printf "%.0f", 100 * a / b}')"
printf '                    xargs -P%s sha256sum %s s = %s MB/s: ratio %sx\n' "$NPROC" "$SUM_S" "$SUM_MBS" "$SUM_RATIO"
printf '3. peak memory      %s MiB during the full download (goal <= 64 MiB: %s)\n' "$RSS_MIB" "$(goal "$RSS_MIB" "<=" 64)"
printf '4. 100,000 entries  %s s to the first "Downloading" (manifest %s bytes; goal <= 0.25 s: %s; moonshot 0.1 s: %s)\n' \
  "$FIRST_S" "$MANIFEST_BYTES" "$(goal "$FIRST_S" "<=" 0.25)" "$(goal "$FIRST_S" "<=" 0.1)"
printf '                    manifest fetched and read %s s (curl fetching it alone %s s; one GetServerInfo call %s s),\n' \
  "$P_MANIFEST" "$FETCH_S" "$BASE_S"
printf '                    plan %s s, local files %s s, preflight %s s, process start and the rest %s s\n' \
  "$P_PLAN" "$P_LOCAL" "$P_PRE" "$P_REST"
if [ -z "$COLD_NOTE" ]; then
  printf '5. cold cache pass  %8s s = %s MB/s; disk read rate (xargs -P%s cat, same files) %s s = %s MB/s: %s%% (goal >= 90%%: %s)\n' \
    "$COLD_S" "$COLD_MBS" "$NPROC" "$READ_S" "$READ_MBS" "$COLD_PCT" "$(goal "$COLD_PCT" ">=" 90)"
else
  printf '5. cold cache pass  %s\n' "$COLD_NOTE"
fi
if [ -n "${BASELINE:-}" ]; then
  echo "baseline $BASELINE, same rounds:"
  printf '1. full download    %8s s: ratio %sx to curl -K; this build / baseline %sx\n' \
    "$BASE_CLI_S" "$(ratio "$BASE_CLI_S" "$CURL_S")" "$(ratio "$CLI_S" "$BASE_CLI_S")"
  printf '2. up-to-date pass  %8s s; this build / baseline %sx\n' "$BASE_SCAN_S" "$(ratio "$SCAN_S" "$BASE_SCAN_S")"
  printf '3. peak memory      %s MiB\n' "$(awk -v k="$BASE_RSS_KB" 'BEGIN {printf "%.1f", k / 1024}')"
  printf '4. 100,000 entries  %s s\n' "$BASE_FIRST_S"
fi
