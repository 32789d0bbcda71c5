#!/usr/bin/env bash
# One of the Windows tools under wine, as one command, so the Linux build's
# tests can run it in place of their own (TARNWICK_CLI, TARNWICK_PUBLISH):
#   exe-wine.sh WINE-RUN PREFIX ENV_RUN.exe TOOL.exe [ARG...]
#
# wine replaces LOCALAPPDATA with its prefix's folder, so the caller's value
# is handed over through env_run.exe.

set -euo pipefail
wine_run=$1 prefix=$2 env_run=$3 tool=$4
shift 4
if [ -n "${LOCALAPPDATA:-}" ]; then
  exec "$wine_run" "$prefix" "$env_run" "LOCALAPPDATA=$LOCALAPPDATA" -- "$tool" "$@"
fi
exec "$wine_run" "$prefix" "$tool" "$@"
