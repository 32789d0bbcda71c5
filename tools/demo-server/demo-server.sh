#!/usr/bin/env bash
# The demo game web server: nginx on 127.0.0.1 with TLS from a local
# certificate authority, serving the documents the launcher asks for.
#
#   demo-server.sh start  [--dir DIR] [--port PORT] [--launcher EXE] [--publish BIN]
#                         [--client CLIENT_DIR] [--rate RATE] [--slow-launcher RATE]
#                         [--sign PRIVATE_KEY] [--no-ranges] [--mirror]
#   demo-server.sh resume [--dir DIR]   (after a stop: the same site and port)
#   demo-server.sh stop   [--dir DIR]
#   demo-server.sh status [--dir DIR]
#
# DIR (default /tmp/tarnwick-demo-$USER) keeps the certificates, the site,
# the configuration, logs and the pid. PORT 0 picks a free port. After start,
# DIR/url holds the base URL and DIR/tls/ca.pem the CA to trust
# (tarnwick-cli --server "$(cat DIR/url)" --ca DIR/tls/ca.pem ...).
# --launcher EXE publishes EXE as the current launcher (/client/launcher.php);
# without it that address answers 404, so no launcher replaces itself with
# anything it did not ask for. --publish BIN uses tarnwick-publish to write the
# manifest (otherwise sha256sum does) and the chunk indexes of files from
# 4 MiB up (/client/chunks/<sha256>.chunks), from which launchers patch a
# changed file instead of fetching it whole. --client CLIENT_DIR publishes a copy of
# that folder as the game client in place of the small checked-in one.
# --rate RATE caps each client file download (nginx limit_rate, e.g. 8m), so a
# person or a screenshot can follow the progress. --slow-launcher RATE caps
# /client/launcher.php the same way, uncompressed, so a padded description
# can be made to arrive after the launcher's check has given up.
# --sign PRIVATE_KEY (needs --publish) signs the manifest and the launcher
# description: each gets "signed_at" and a ".sig" beside it, for a launcher
# built with the matching TARNWICK_PUBLIC_KEY.
# --no-ranges answers every Range request with the whole file (200), as some
# plain servers do. --mirror (needs --publish) serves a copy of the client's
# files from a second root, /mirror/files/, and names it in the manifest as a
# mirror: launchers fetch from it, the own /client/files/ only as a last resort.
# The configuration is nginx.conf beside this script, filled in.
# TARNWICK_DEMO_HOST (default 127.0.0.1) names the host in DIR/url; the
# certificate is valid for 127.0.0.1 and localhost (wine's certificate check
# matches host names only, so the Windows build's tests use localhost).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CMD="${1:-}"
[ $# -gt 0 ] && shift
DIR="/tmp/tarnwick-demo-${USER:-$(id -un)}"
PORT=8443
LAUNCHER=""
PUBLISH=""
CLIENT=""
RATE=""
SLOW_LAUNCHER=""
SIGN=""
NO_RANGES=""
MIRROR=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) DIR="$2"; shift 2 ;;
    --port) PORT="$2"; shift 2 ;;
    --launcher) LAUNCHER="$2"; shift 2 ;;
    --publish) PUBLISH="$2"; shift 2 ;;
    --client) CLIENT="$(cd "$2" && pwd)"; shift 2 ;;
    --rate) RATE="$2"; shift 2 ;;
    --slow-launcher) SLOW_LAUNCHER="$2"; shift 2 ;;
    --sign) SIGN="$(realpath "$2")"; shift 2 ;;
    --no-ranges) NO_RANGES=1; shift ;;
    --mirror) MIRROR=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# nginx takes the folder as its prefix and its files as paths below it, so a
# relative folder would be looked up twice over.
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
PIDFILE="$DIR/nginx.pid"
# TARNWICK_NGINX names the nginx binary when it is not on PATH. (Not NGINX:
# nginx reads that variable as listening sockets handed over by an upgrade and
# then stays in the foreground, so it is removed from nginx's environment.)
NGINX_BIN="${TARNWICK_NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}"

running_pid() {
  [ -f "$PIDFILE" ] || return 1
  local pid
  pid="$(cat "$PIDFILE" 2>/dev/null || true)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

make_certs() {
  local t="$DIR/tls"
  [ -f "$t/server.pem" ] && [ -f "$t/ca.pem" ] && return 0
  mkdir -p "$t"
  # RSA, not ECDSA: wine's certificate chain check (the Windows tools' tests
  # run under it) calls some ECDSA certificate signatures invalid
  # (CERT_TRUST_IS_NOT_SIGNATURE_VALID: 1 of 12 fresh pairs here, 0 of 15 with
  # RSA), so the tests of a fresh build failed at random.
  openssl req -x509 -new -nodes -newkey rsa:2048 \
    -keyout "$t/ca.key" -out "$t/ca.pem" -days 3650 -subj "/CN=Tarnwick Demo CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -nodes -newkey rsa:2048 \
    -keyout "$t/server.key" -out "$t/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > "$t/server.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial \
    -out "$t/server.pem" -days 825 -extfile "$t/server.ext" 2>/dev/null
  chmod 600 "$t/ca.key" "$t/server.key"
}

# The site: the checked-in documents, the client's files and the documents
# that describe them.
make_site() {
  local site="$DIR/site" files="$DIR/site/client/files"
  mkdir -p "$site"
  cp -R "$HERE/site/." "$site/"
  if [ -n "$CLIENT" ]; then
    rm -rf "$files"
    mkdir -p "$files"
    cp -R "$CLIENT/." "$files/"
  else
    # One larger file, made once so its digest stays the same between starts.
    mkdir -p "$files/data/maps"
    [ -f "$files/data/maps/level1.pak" ] || head -c 1048576 /dev/urandom > "$files/data/maps/level1.pak"
  fi

  local sign=()
  [ -n "$SIGN" ] && sign=(--sign "$SIGN")
  rm -f "$site/client/manifest.php.sig" "$site/client/launcher.php.sig"
  # The chunk indexes of this client's files (from 4 MiB up) go to
  # /client/chunks/, written by tarnwick-publish beside the manifest; those
  # of an earlier client go first.
  rm -rf "$site/client/chunks"
  rm -rf "$DIR/mirror-site"
  if [ -n "$MIRROR" ]; then
    mkdir -p "$DIR/mirror-site/mirror/files"
    cp -R "$files/." "$DIR/mirror-site/mirror/files/"
  fi
  if [ -n "$PUBLISH" ]; then
    "$PUBLISH" manifest "$files" "$site/client/manifest.php" "${sign[@]}" >/dev/null 2>&1
  else
    local first=1
    {
      printf '{\n "app": "Tarnwick",\n "version": "1",\n "base_url": "",\n "files": ['
      while IFS= read -r -d '' f; do
        local rel="${f#"$files"/}" size sum
        size="$(stat -c %s "$f")"
        sum="$(sha256sum "$f" | cut -d' ' -f1)"
        [ $first -eq 1 ] || printf ','
        first=0
        printf '\n  {"path": "%s", "size": %s, "sha256": "%s"}' "$rel" "$size" "$sum"
      done < <(find "$files" -type f -print0 | LC_ALL=C sort -z)
      printf '\n ]\n}\n'
    } > "$site/client/manifest.php.tmp"
    mv "$site/client/manifest.php.tmp" "$site/client/manifest.php"
  fi

  rm -f "$site/client/launcher.php"
  if [ -n "$LAUNCHER" ]; then
    local name
    name="$(basename "$LAUNCHER")"
    mkdir -p "$site/client/launcher"
    cp "$LAUNCHER" "$site/client/launcher/$name"
    if [ -n "$PUBLISH" ]; then
      "$PUBLISH" launcher "$LAUNCHER" "$site/client/launcher.php" --url "/client/launcher/$name" "${sign[@]}"
    else
      printf '{"name": "%s", "size": %s, "sha256": "%s", "url": "/client/launcher/%s"}\n' "$name" \
      "$(stat -c %s "$LAUNCHER")" "$(sha256sum "$LAUNCHER" | cut -d' ' -f1)" "$name" > "$site/client/launcher.php"
    fi
  fi
}

# The configuration: nginx.conf beside this script, with this server's
# folder, port and options filled in.
write_conf() {
  local port="$1" user_line="" files_extra="" ranges="" extra=""
  [ -n "$NO_RANGES" ] && ranges="max_ranges 0;"
  files_extra="$ranges"
  [ -n "$RATE" ] && files_extra="$files_extra limit_rate $RATE;"
  [ -n "$SLOW_LAUNCHER" ] && extra="location = /client/launcher.php { types { } default_type application/json; gzip off; limit_rate $SLOW_LAUNCHER; }"
  # As root, workers would drop to "nobody", which cannot read a private DIR.
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  mkdir -p "$DIR/logs" "$DIR/temp"
  local conf
  conf="$(<"$HERE/nginx.conf")"
  conf="${conf//@USER_LINE@/$user_line}"
  conf="${conf//@DIR@/$DIR}"
  conf="${conf//@PORT@/$port}"
  conf="${conf//@FILES_EXTRA@/$files_extra}"
  conf="${conf//@RANGES@/$ranges}"
  conf="${conf//@EXTRA_LOCATIONS@/$extra}"
  printf '%s\n' "$conf" > "$DIR/nginx.conf"
}

start() {
  if pid="$(running_pid)"; then
    echo "already running (pid $pid): $(cat "$DIR/url")"
    return 0
  fi
  mkdir -p "$DIR"
  if { [ -n "$SIGN" ] || [ -n "$MIRROR" ]; } && [ -z "$PUBLISH" ]; then
    echo "--sign and --mirror need --publish (tarnwick-publish writes the documents)" >&2
    return 2
  fi
  make_certs
  make_site
  local attempts=1 port="$PORT"
  [ "$PORT" = "0" ] && attempts=20
  for ((i = 0; i < attempts; i++)); do
    [ "$PORT" = "0" ] && port=$((20000 + RANDOM % 40000))
    write_conf "$port"
    if env -u NGINX "$NGINX_BIN" -p "$DIR" -c "$DIR/nginx.conf" -e "$DIR/logs/error.log" 2>"$DIR/logs/start.log"; then
      for ((k = 0; k < 100; k++)); do
        running_pid >/dev/null && break
        sleep 0.05
      done
      local host=${TARNWICK_DEMO_HOST:-127.0.0.1}
      if [ -n "$MIRROR" ]; then
        # The mirror's address holds the port: the manifest names it now.
        local sign=()
        [ -n "$SIGN" ] && sign=(--sign "$SIGN")
        "$PUBLISH" manifest "$DIR/site/client/files" "$DIR/site/client/manifest.php" "${sign[@]}" \
          --mirror "https://$host:$port/mirror/files/" >/dev/null 2>&1
        echo "https://$host:$port/mirror/files/" > "$DIR/mirror"
      fi
      echo "https://$host:$port" > "$DIR/url"
      echo "$port" > "$DIR/port"
      echo "url=https://$host:$port"
      echo "ca=$DIR/tls/ca.pem"
      return 0
    fi
    grep -q "Address already in use" "$DIR/logs/start.log" || break
  done
  cat "$DIR/logs/start.log" >&2
  return 1
}

# The server again after a stop, with its site, documents and port as they
# were (start would publish the client anew).
resume() {
  if running_pid >/dev/null; then return 0; fi
  [ -f "$DIR/nginx.conf" ] || { echo "never started in $DIR" >&2; return 1; }
  env -u NGINX "$NGINX_BIN" -p "$DIR" -c "$DIR/nginx.conf" -e "$DIR/logs/error.log" 2>"$DIR/logs/start.log" \
    || { cat "$DIR/logs/start.log" >&2; return 1; }
  for ((k = 0; k < 100; k++)); do
    running_pid >/dev/null && return 0
    sleep 0.05
  done
  echo "nginx did not start (see $DIR/logs/error.log)" >&2
  return 1
}

stop() {
  local pid
  if ! pid="$(running_pid)"; then
    echo "not running"
    return 0
  fi
  kill -QUIT "$pid"
  for ((k = 0; k < 100; k++)); do
    kill -0 "$pid" 2>/dev/null || { echo "stopped"; return 0; }
    sleep 0.05
  done
  kill -TERM "$pid" 2>/dev/null || true
  echo "stopped (forced)"
}

status() {
  if pid="$(running_pid)"; then
    echo "running (pid $pid): $(cat "$DIR/url")"
    echo "ca=$DIR/tls/ca.pem"
  else
    echo "not running"
    return 3
  fi
}

case "$CMD" in
  start) start ;;
  resume) resume ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start|resume|stop|status [--dir DIR] [--port PORT] [--launcher EXE] [--publish BIN] [--client DIR] [--rate RATE] [--slow-launcher RATE] [--sign KEY] [--no-ranges] [--mirror]" >&2; exit 2 ;;
esac
