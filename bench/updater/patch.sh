#!/usr/bin/env bash
# The patch part of the updater benchmark: what a small change to a large
# archive costs the player. Started by `bench/updater/run.sh patch`, which
# builds the release tools and passes them in BIN.
#
# A seeded, incompressible archive of PATCH_GIB GiB (old) and its patched
# version (new): 1 MiB overwritten, three 4 KiB runs inserted (each shifts
# everything after it), 512 KiB appended; 1,585,152 bytes of new data in all.
# One nginx of the benchmark's own, on loopback only, serves new two ways:
#   https (TLS, HTTP/2, like the demo server): the manifest `tarnwick-publish
#     manifest` writes, and the file at /client/files/, for tarnwick-cli
#     (`call UpdateFromManifest` with old already in the client folder);
#   plain http on another port, for the peers, which cannot speak https here
#     (zsync has no TLS at all): Debian's zsync (`zsyncmake -b 4096`, the
#     client given old with -i) and casync (`casync make` into a chunk store
#     of 64 KiB average chunks, `casync extract --seed=old` of the blob index;
#     no FUSE, no privileges).
# Each tool, once on loopback and once through tarnwick-relay (DELAY_MS each
# way, RATE_MBIT), starts from a folder holding a copy of old; its result is
# checked against new byte for byte. Printed for each: the bytes nginx sent
# (the sum of $bytes_sent over every request of the run: documents, indexes
# and ranges alike; TLS framing not counted), the wall time, the peak resident
# memory (GNU time; for casync the largest of its processes) and the goals;
# beside them, what moving one archive over the other costs on this disk by
# itself (tarnwick-cli replaces the old file, the peers write beside it).
#
# Environment: WORK (its data: old, new, the peers' files, kept for the next
# run), BIN, PATCH_GIB (sizes in GiB to measure, "1" by default; "1 4" adds
# the 4 GiB archive when the disk has room for it), SEED (25), ROUNDS (best
# of how many runs per tool and path, 1), DELAY_MS (20), RATE_MBIT (200).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
WORK="${WORK:-$ROOT/build/bench-updater/patch}"
BIN="${BIN:?BIN: the folder holding tarnwick-cli, tarnwick-publish and tarnwick-relay}"
PATCH_GIB="${PATCH_GIB:-1}"
SEED="${SEED:-25}"
ROUNDS="${ROUNDS:-1}"
DELAY_MS="${DELAY_MS:-20}"
RATE_MBIT="${RATE_MBIT:-200}"
CLI="$BIN/tarnwick-cli"
PUBLISH="$BIN/tarnwick-publish"
RELAY="$BIN/tarnwick-relay"
MIB=1048576

# The peers are measured, never shipped: they are installed here only.
if ! command -v zsync >/dev/null || ! command -v zsyncmake >/dev/null || ! command -v casync >/dev/null; then
  echo "installing the benchmark's peers (zsync, casync)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zsync casync >/dev/null
fi
ZSYNC_VERSION="$(dpkg-query -W -f '${Version}' zsync 2>/dev/null || echo '?')"
CASYNC_VERSION="$(dpkg-query -W -f '${Version}' casync 2>/dev/null || echo '?')"

mkdir -p "$WORK"
# nginx takes the folder as its prefix: a relative one would be looked up twice over.
WORK="$(cd "$WORK" && pwd)"
. "$ROOT/scripts/lib/cleanup.sh"

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (a == "" || b < a) ? b : a}'; }
goal() { awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN {ok = (op == "<=") ? v <= g : v < g; print ok ? "met" : "MISSED"}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.2f", b / 1e6}'; }

# stream NAME BYTES: incompressible bytes that depend only on SEED and NAME.
stream() {
  local key
  key=$(printf '%s/%s' "$SEED" "$1" | sha256sum | cut -c1-32)
  head -c "$2" /dev/zero | openssl enc -aes-128-ctr -K "$key" -iv 00000000000000000000000000000000 -nosalt
}
# piece FILE OFFSET LENGTH: LENGTH bytes of FILE from OFFSET.
piece() { dd if="$1" bs=4M iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none; }

# make_pair G: old and new of G GiB in $WORK/g$G (kept while SEED stays).
make_pair() {
  local g=$1 d="$WORK/g$1" size=$(($1 * 1024 * MIB))
  [ -f "$d/done" ] && [ "$(cat "$d/done")" = "$SEED" ] && return 0
  echo "making the $g GiB archive and its patched version (seed $SEED)"
  rm -rf "$d"
  mkdir -p "$d"
  stream "old-$g" "$size" > "$d/old.pak"
  # Where the patch falls: the overwrite in the first quarter, the three
  # inserts spread over the rest, none at a round offset.
  # (awk's int() stops at 2^31 - 1; x - x % 1 truncates any size.)
  read -r ow i1 i2 i3 < <(awk -v s="$size" -v seed="$SEED" 'BEGIN {
    srand(seed)
    x[0] = s / 16 + rand() * s / 8
    x[1] = s / 4 + rand() * s / 4; x[2] = s / 2 + rand() * s / 4; x[3] = 3 * s / 4 + rand() * s / 5
    for (k = 0; k < 4; k++) printf "%.0f%s", x[k] - x[k] % 1, (k < 3) ? " " : "\n"
  }')
  [ $((ow + MIB)) -lt "$i1" ] && [ "$i1" -lt "$i2" ] && [ "$i2" -lt "$i3" ] && [ "$i3" -lt "$size" ] \
    || { echo "the patch's offsets overlap: $ow $i1 $i2 $i3" >&2; exit 1; }
  {
    piece "$d/old.pak" 0 "$ow"
    stream "overwrite-$g" "$MIB"
    piece "$d/old.pak" $((ow + MIB)) $((i1 - ow - MIB))
    stream "insert1-$g" 4096
    piece "$d/old.pak" "$i1" $((i2 - i1))
    stream "insert2-$g" 4096
    piece "$d/old.pak" "$i2" $((i3 - i2))
    stream "insert3-$g" 4096
    piece "$d/old.pak" "$i3" $((size - i3))
    stream "append-$g" $((512 * 1024))
  } > "$d/new.pak"
  echo "overwrite 1 MiB at $ow; insert 4 KiB before $i1, $i2, $i3 (old offsets); append 512 KiB" > "$d/patch.txt"
  [ "$(stat -c %s "$d/new.pak")" = $((size + 12288 + 524288)) ] || { echo "the patched archive has the wrong size" >&2; exit 1; }
  # The peers' server-side files: made once per pair, timed for the record.
  local t0 t1
  mkdir -p "$d/peers"
  ln "$d/new.pak" "$d/peers/archive.pak"
  t0=$(now)
  zsyncmake -b 4096 -u archive.pak -o "$d/peers/archive.pak.zsync" "$d/peers/archive.pak" >/dev/null
  t1=$(now)
  echo "$(secs "$t0" "$t1")" > "$d/zsyncmake.s"
  t0=$(now)
  casync --compression=zstd --store="$d/peers/archive.castr" make "$d/peers/archive.caibx" "$d/peers/archive.pak" >/dev/null
  t1=$(now)
  echo "$(secs "$t0" "$t1")" > "$d/casync-make.s"
  echo "$SEED" > "$d/done"
}

# ---- the benchmark's nginx: https for the launcher, plain http for the peers ----
SRV="$WORK/server"
mkdir -p "$SRV/logs" "$SRV/temp" "$SRV/site"
make_certs() {
  local t="$SRV/tls"
  [ -f "$t/server.pem" ] && return 0
  mkdir -p "$t"
  openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout "$t/ca.key" \
    -out "$t/ca.pem" -days 3650 -subj "/CN=Tarnwick Bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout "$t/server.key" \
    -out "$t/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > "$t/server.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial \
    -out "$t/server.pem" -days 825 -extfile "$t/server.ext" 2>/dev/null
}
make_certs
CA="$SRV/tls/ca.pem"
NGINX_PID=""
stop_nginx() { [ -f "$SRV/nginx.pid" ] && kill "$(cat "$SRV/nginx.pid")" 2>/dev/null; rm -f "$SRV/nginx.pid"; }
on_exit stop_nginx
on_exit 'stop_pid "${RELAY_TLS_PID:-}" "${RELAY_HTTP_PID:-}"'
stop_nginx
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
started=0
for _ in $(seq 20); do
  TP=$((20000 + RANDOM % 40000))
  HP=$((TP + 1))
  cat > "$SRV/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon on;
pid $SRV/nginx.pid;
error_log $SRV/logs/error.log warn;
events { worker_connections 256; }
http {
  log_format bench '\$server_port \$status \$bytes_sent "\$request"';
  access_log $SRV/logs/access.log bench;
  client_body_temp_path $SRV/temp/client;
  proxy_temp_path $SRV/temp/proxy;
  fastcgi_temp_path $SRV/temp/fastcgi;
  uwsgi_temp_path $SRV/temp/uwsgi;
  scgi_temp_path $SRV/temp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 65;
  root $SRV/site;
  server {
    listen 127.0.0.1:$TP ssl http2;
    server_name localhost;
    ssl_certificate $SRV/tls/server.pem;
    ssl_certificate_key $SRV/tls/server.key;
    location ~ \.php\$ { types { } default_type application/json; }
  }
  server {
    listen 127.0.0.1:$HP;
    server_name localhost;
  }
}
CONF
  if env -u NGINX nginx -p "$SRV" -c "$SRV/nginx.conf" -e "$SRV/logs/error.log" 2>"$SRV/logs/start.log"; then
    started=1
    break
  fi
  grep -q "Address already in use" "$SRV/logs/start.log" || break
done
[ "$started" = 1 ] || { cat "$SRV/logs/start.log" >&2; exit 1; }
for _ in $(seq 100); do [ -s "$SRV/nginx.pid" ] && break; sleep 0.05; done
LOG="$SRV/logs/access.log"
touch "$LOG"

# start_relay PORT VAR: a relay in front of PORT; its pid in VAR_PID, its port in VAR.
start_relay() {
  "$RELAY" "$1" "$DELAY_MS" "$RATE_MBIT" > "$WORK/relay-$2.port" 2>/dev/null &
  printf -v "$2_PID" '%s' "$!"
  for _ in $(seq 100); do [ -s "$WORK/relay-$2.port" ] && break; sleep 0.1; done
  printf -v "$2" '%s' "$(head -1 "$WORK/relay-$2.port")"
  [ -n "${!2}" ] || { echo "the relay did not start" >&2; exit 1; }
}
start_relay "$TP" RELAY_TLS
start_relay "$HP" RELAY_HTTP

# run_tool TOOL PATH OUT: one run of TOOL (cli, zsync, casync) over PATH
# (loopback, relay) into the folder OUT, which holds a copy of old; sets
# RUN_S, RUN_BYTES, RUN_REQS, RUN_RSS_KB and checks the result.
run_tool() {
  local tool=$1 path=$2 out=$3 tls=$TP http=$HP skip t0 t1 result
  if [ "$path" = relay ]; then tls=$RELAY_TLS; http=$RELAY_HTTP; fi
  rm -rf "$out"
  mkdir -p "$out/data"
  cp "$D/old.pak" "$out/data/archive.pak"
  sync
  sleep 1
  skip=$(wc -l < "$LOG")
  t0=$(now)
  case "$tool" in
    cli)
      /usr/bin/time -v -o "$WORK/time.txt" "$CLI" --server "https://127.0.0.1:$tls" --ca "$CA" \
        call UpdateFromManifest /client/manifest.php "$out" > "$WORK/events-$path.jsonl" 2> "$WORK/diag-$path.txt"
      t1=$(now)
      tail -1 "$WORK/events-$path.jsonl" | grep -q '"result"' \
        || { echo "tarnwick-cli failed" >&2; tail -3 "$WORK/events-$path.jsonl" >&2; exit 1; }
      result="$out/data/archive.pak"
      ;;
    zsync)
      (cd "$out" && /usr/bin/time -v -o "$WORK/time.txt" zsync -q -i data/archive.pak -o new.pak \
        "http://127.0.0.1:$http/peers/archive.pak.zsync" > "$WORK/zsync-$path.txt" 2>&1) \
        || { echo "zsync failed" >&2; tail -5 "$WORK/zsync-$path.txt" >&2; exit 1; }
      t1=$(now)
      result="$out/new.pak"
      ;;
    casync)
      /usr/bin/time -v -o "$WORK/time.txt" casync --store="http://127.0.0.1:$http/peers/archive.castr" \
        --seed="$out/data/archive.pak" extract "http://127.0.0.1:$http/peers/archive.caibx" "$out/new.pak" \
        > "$WORK/casync-$path.txt" 2>&1 || { echo "casync failed" >&2; tail -5 "$WORK/casync-$path.txt" >&2; exit 1; }
      t1=$(now)
      result="$out/new.pak"
      ;;
  esac
  RUN_S=$(secs "$t0" "$t1")
  sleep 0.2
  RUN_BYTES=$(tail -n +"$((skip + 1))" "$LOG" | awk '{s += $3} END {printf "%.0f", s}')
  RUN_REQS=$(tail -n +"$((skip + 1))" "$LOG" | wc -l)
  RUN_RSS_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
  cmp -s "$D/new.pak" "$result" || { echo "$tool on $path: the result differs from the new archive" >&2; exit 1; }
  rm -rf "$out"
}

NPROC=$(nproc)
for G in $PATCH_GIB; do
  need=$((G * 6 + 2))
  free=$(df -P -BG "$WORK" | awk 'NR == 2 {sub(/G$/, "", $4); print $4}')
  if [ ! -f "$WORK/g$G/done" ] && [ "$free" -lt "$need" ]; then
    echo "skipping the $G GiB archive: $free GiB free, $need GiB needed"
    continue
  fi
  make_pair "$G"
  D="$WORK/g$G"
  # The launcher's site: the new archive alone, published now so the
  # publisher under test writes whatever it publishes beside it.
  rm -rf "$SRV/site/client" "$SRV/site/peers"
  mkdir -p "$SRV/site/client/files/data"
  ln "$D/new.pak" "$SRV/site/client/files/data/archive.pak"
  cp -al "$D/peers" "$SRV/site/peers"
  t0=$(now)
  "$PUBLISH" manifest "$SRV/site/client/files" "$SRV/site/client/manifest.php" --version 2 >/dev/null
  t1=$(now)
  PUBLISH_S=$(secs "$t0" "$t1")
  cat "$D/old.pak" "$D/new.pak" > /dev/null

  declare -A S=() B=() R=() Q=()
  for path in loopback relay; do
    for tool in cli zsync casync; do
      for _ in $(seq "$ROUNDS"); do
        echo "  $G GiB, $path: $tool"
        run_tool "$tool" "$path" "$WORK/out"
        S[$tool.$path]=$(best "${S[$tool.$path]:-}" "$RUN_S")
        B[$tool.$path]=$RUN_BYTES
        Q[$tool]=$RUN_REQS
        R[$tool]=$(awk -v a="${R[$tool]:-0}" -v b="$RUN_RSS_KB" 'BEGIN {print (b > a) ? b : a}')
      done
    done
  done
  # What the launcher's one-step replace costs on this disk by itself: the
  # old file's blocks are freed inside the rename (at once on a disk mounted
  # with `discard`). The peers write their result beside the old file and
  # never pay it; tarnwick-cli's wall times above include it.
  mkdir -p "$WORK/out"
  cp "$D/old.pak" "$WORK/out/old.pak"
  cp "$D/new.pak" "$WORK/out/new.pak"
  sync
  sleep 1
  t0=$(now)
  mv "$WORK/out/new.pak" "$WORK/out/old.pak"
  t1=$(now)
  REPLACE_S=$(secs "$t0" "$t1")
  rm -rf "$WORK/out"
  MOUNT_OPTS=$(findmnt -n -o OPTIONS --target "$WORK" 2>/dev/null || echo '?')
  reuse=$(grep -ih 'reus' "$WORK/diag-loopback.txt" "$WORK/events-loopback.jsonl" 2>/dev/null | tail -1 || true)

  OLD_BYTES=$(stat -c %s "$D/old.pak")
  NEW_BYTES=$(stat -c %s "$D/new.pak")
  rss() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
  ours=${B[cli.loopback]}
  # The 2.5 MB bound is the 1 GiB archive's; a larger one carries a larger
  # index for the same change, and is held to the peers alone.
  wire_cap=2500000
  wire_text="<= 2.5 MB and below both peers"
  if [ "$G" != 1 ]; then wire_cap=1e18; wire_text="below both peers"; fi
  wire_goal=$(awk -v o="$ours" -v z="${B[zsync.loopback]}" -v c="${B[casync.loopback]}" -v cap="$wire_cap" \
    'BEGIN {print (o <= cap && o < z && o < c) ? "met" : "MISSED"}')
  {
    echo
    echo "patch benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'): $G GiB archive, $OLD_BYTES -> $NEW_BYTES bytes, 1,585,152 bytes new ($(cat "$D/patch.txt"))"
    echo "nproc $NPROC, load average $(cut -d' ' -f1-3 /proc/loadavg); relay ${DELAY_MS} ms each way, ${RATE_MBIT} Mbit/s; best of $ROUNDS"
    echo "tarnwick-cli over https (TLS, HTTP/2); zsync $ZSYNC_VERSION and casync $CASYNC_VERSION over plain http, same nginx"
    printf '%-26s %16s %16s %16s\n' "" "tarnwick-cli" "zsync" "casync"
    printf '%-26s %16s %16s %16s\n' "bytes nginx sent, loopback" "${B[cli.loopback]}" "${B[zsync.loopback]}" "${B[casync.loopback]}"
    printf '%-26s %16s %16s %16s\n' "bytes nginx sent, relay" "${B[cli.relay]}" "${B[zsync.relay]}" "${B[casync.relay]}"
    printf '%-26s %16s %16s %16s\n' "requests (one run)" "${Q[cli]}" "${Q[zsync]}" "${Q[casync]}"
    printf '%-26s %16s %16s %16s\n' "wall time, loopback (s)" "${S[cli.loopback]}" "${S[zsync.loopback]}" "${S[casync.loopback]}"
    printf '%-26s %16s %16s %16s\n' "wall time, relay (s)" "${S[cli.relay]}" "${S[zsync.relay]}" "${S[casync.relay]}"
    echo "  (the replace alone, a $G GiB file moved over another on this disk: $REPLACE_S s; mount options $MOUNT_OPTS)"
    printf '%-26s %16s %16s %16s\n' "peak RSS (MiB)" "$(rss "${R[cli]}")" "$(rss "${R[zsync]}")" "$(rss "${R[casync]}")"
    printf '%-26s %16s %16s %16s\n' "server side (s)" "publish $PUBLISH_S" "zsyncmake $(cat "$D/zsyncmake.s")" "make $(cat "$D/casync-make.s")"
    [ -n "$reuse" ] && echo "tarnwick-cli said: $reuse"
    echo "goals:"
    printf '  on the wire %s: %s MB (zsync %s, casync %s): %s\n' "$wire_text" \
      "$(mb "$ours")" "$(mb "${B[zsync.loopback]}")" "$(mb "${B[casync.loopback]}")" "$wire_goal"
    printf '  loopback <= half of zsync: %s s against %s s: %s\n' "${S[cli.loopback]}" "${S[zsync.loopback]}" \
      "$(goal "${S[cli.loopback]}" "<=" "$(awk -v z="${S[zsync.loopback]}" 'BEGIN {print z / 2}')")"
    printf '  relay <= half of zsync: %s s against %s s: %s\n' "${S[cli.relay]}" "${S[zsync.relay]}" \
      "$(goal "${S[cli.relay]}" "<=" "$(awk -v z="${S[zsync.relay]}" 'BEGIN {print z / 2}')")"
    printf '  peak RSS <= 64 MiB: %s MiB: %s\n' "$(rss "${R[cli]}")" "$(goal "$(rss "${R[cli]}")" "<=" 64)"
  } | tee -a "$WORK/results.txt"
  unset S B R Q
done
