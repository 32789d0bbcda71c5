#!/usr/bin/env bash
# tarnwick-cli.exe under wine, as one command for the end-to-end tests of the
# command-line client (TARNWICK_CLI):
#   cli-wine.sh WINE-RUN PREFIX ENV_RUN.exe CLI.exe [ARG...]
#
# wine replaces LOCALAPPDATA with its prefix's folder, so the caller's value
# is handed over through env_run.exe.

set -euo pipefail
wine_run=$1 prefix=$2 env_run=$3 cli=$4
shift 4
if [ -n "${LOCALAPPDATA:-}" ]; then
  exec "$wine_run" "$prefix" "$env_run" "LOCALAPPDATA=$LOCALAPPDATA" -- "$cli" "$@"
fi
exec "$wine_run" "$prefix" "$cli" "$@"
