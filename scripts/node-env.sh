# Sourced (not run) by the scripts that use node or npm. The page's build
# needs Node.js 20.19 or later; where the system's is older (Debian 12 ships
# 18), scripts/install-deps.sh puts a Node 20 in TARNWICK_NODE_DIR, and this
# puts that one first on PATH.
#
# TARNWICK_NODE_DIR: the cache folder (default /opt/tarnwick-node).
# TARNWICK_SYSTEM_NODE_VERSION: pretends the system's Node is this version
# (for trying the fallback on a machine whose Node is new enough).

TARNWICK_NODE_DIR="${TARNWICK_NODE_DIR:-/opt/tarnwick-node}"
TARNWICK_NODE_BIN="$TARNWICK_NODE_DIR/node_modules/.bin"

# True when the version ("v20.19.0" or "20.19.0") is 20.19 or later.
tarnwick_node_ok() {
  local major minor
  IFS=. read -r major minor _ <<< "${1#v}"
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  [ "$major" -gt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; }
}

# The version of the node first on PATH outside the cache folder; empty when none.
tarnwick_system_node_version() {
  if [ -n "${TARNWICK_SYSTEM_NODE_VERSION:-}" ]; then
    echo "$TARNWICK_SYSTEM_NODE_VERSION"
    return
  fi
  local path="" dir
  local IFS=:
  for dir in $PATH; do
    [ "$dir" = "$TARNWICK_NODE_BIN" ] && continue
    [ -x "$dir/node" ] && { path="$dir/node"; break; }
  done
  [ -n "$path" ] && "$path" --version 2>/dev/null || true
}

if ! tarnwick_node_ok "$(tarnwick_system_node_version)" && [ -x "$TARNWICK_NODE_BIN/node" ]; then
  case ":$PATH:" in
    *":$TARNWICK_NODE_BIN:"*) ;;
    *) export PATH="$TARNWICK_NODE_BIN:$PATH" ;;
  esac
fi
