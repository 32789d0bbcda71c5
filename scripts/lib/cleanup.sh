# Sourced by the scripts that start processes, servers or temporary folders.
# One EXIT trap runs every step given to on_exit, the last given first, when
# the script ends: on success, on failure and on Ctrl-C alike; a failing step
# does not keep the others from running, and the script's exit status stays.
#
#   on_exit 'CMD'          CMD is evaluated at the end, so it sees variables
#                          set later (on_exit 'stop_pid "$pid"')
#   stop_pid PID...        ends processes this script started: TERM, KILL
#                          after 5 s, then reaps them; nothing when empty or gone
#   stop_demo_server DIR   stops the demo web server of DIR, if it runs

_cleanup_steps=()
on_exit() { _cleanup_steps+=("$1"); }

_run_cleanup() {
  local status=$? i
  trap - EXIT INT TERM
  for ((i = ${#_cleanup_steps[@]} - 1; i >= 0; i--)); do
    eval "${_cleanup_steps[i]}" || true
  done
  exit "$status"
}
trap _run_cleanup EXIT
trap 'exit 130' INT TERM

stop_pid() {
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

_cleanup_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
stop_demo_server() {
  "$_cleanup_root/tools/demo-server/demo-server.sh" stop --dir "$1" >/dev/null 2>&1 || true
}
