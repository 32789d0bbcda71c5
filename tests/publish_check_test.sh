#!/usr/bin/env bash
# tarnwick-publish check against the nginx demo server, one named case a run:
#
#   publish_check_test.sh PUBLISH CASE
#
#   clean          signed, with a mirror: every row "ok", exit 0
#   no-ranges      a server that answers Range with the whole file: a warning
#                  naming the cost, exit 0
#   missing-index  a chunk index the manifest names is gone: a failure, exit 1
#   bad-signature  checked against another key: a failure, exit 1
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib/cleanup.sh"
PUBLISH=$1
CASE=$2
WORK=$(mktemp -d)
on_exit 'rm -rf "$WORK"'
on_exit 'stop_demo_server "$WORK/srv"'
mkdir -p "$WORK/client/data"
# From 4 MiB up a file gets a chunk index.
head -c 5000000 /dev/urandom >"$WORK/client/data/world.pak"
echo "hello" >"$WORK/client/readme.txt"
"$PUBLISH" keygen "$WORK/keys" 2>/dev/null
"$PUBLISH" keygen "$WORK/other" 2>/dev/null
opts=(--dir "$WORK/srv" --port 0 --publish "$PUBLISH" --client "$WORK/client" --sign "$WORK/keys/private.pem" --mirror)
key="$WORK/keys/public.pem"
case "$CASE" in
  clean) ;;
  no-ranges) opts+=(--no-ranges) ;;
  missing-index) ;;
  bad-signature) key="$WORK/other/public.pem" ;;
  *) echo "unknown case $CASE" >&2; exit 2 ;;
esac
"$ROOT/tools/demo-server/demo-server.sh" start "${opts[@]}" >/dev/null
[ "$CASE" = missing-index ] && rm "$WORK"/srv/site/client/chunks/*.chunks
set +e
"$PUBLISH" check "$(cat "$WORK/srv/url")" --ca "$WORK/srv/tls/ca.pem" --key "$key" >"$WORK/out" 2>&1
rc=$?
set -e
cat "$WORK/out"
expect() { # exit code, then extended regular expressions every one of which a line must match
  local want=$1
  shift
  [ "$rc" -eq "$want" ] || { echo "FAILED: exit code $rc, expected $want" >&2; exit 1; }
  for re in "$@"; do
    grep -Eq "$re" "$WORK/out" || { echo "FAILED: no line matches: $re" >&2; exit 1; }
  done
}
case "$CASE" in
  clean)
    expect 0 '^ok +manifest +200, JSON' '^ok +manifest cache' '^ok +manifest signature +valid' \
      '^ok +mirror 1 ranges +206' '^ok +own root ranges +206' '^ok +chunk indexes +1 present' \
      '^ok +status answer' '^ok +news answer \(en\)' '^0 warning\(s\), 0 failure\(s\)$'
    ;;
  no-ranges)
    expect 0 '^warn +own root ranges +answers a Range request with 200 .*up to 5,000,000 bytes' \
      '^warn +mirror 1 ranges' ', 0 failure\(s\)$'
    ;;
  missing-index)
    expect 1 '^FAIL +chunk index +data/world\.pak: .*/client/chunks/[0-9a-f]{64}\.chunks: http 404' ', 1 failure\(s\)$'
    ;;
  bad-signature)
    expect 1 '^FAIL +manifest signature +not valid' ', 1 failure\(s\)$'
    ;;
esac
echo "PASSED: $CASE"
