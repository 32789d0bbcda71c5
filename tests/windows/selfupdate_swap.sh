#!/usr/bin/env bash
# The self-update swap of a running executable under wine: the probe (as
# launcher.exe) swaps a different build in for itself while it runs, starts
# it with --self-updated and ends; the new one removes the ".old" that the
# ending process still held.
#   selfupdate_swap.sh WINE-RUN PREFIX PROBE.exe WORK-DIR
set -euo pipefail
wine_run=$1 prefix=$2 probe=$3 work=$4
rm -rf "$work"
mkdir -p "$work/home"
cp "$probe" "$work/launcher.exe"
# The published launcher: the same program with bytes appended, so its digest differs.
cp "$probe" "$work/published.exe"
printf 'a newer build' >> "$work/published.exe"

out=$(cd "$work" && LOCALAPPDATA="$work/home" "$wine_run" "$prefix" "$work/launcher.exe" swap "$work/published.exe" | tr -d '\r')
[ "$out" = "swapped" ] || { echo "FAIL: the swap said: $out" >&2; exit 1; }

for _ in $(seq 1 300); do
  [ -f "$work/launcher.exe.report" ] && break
  sleep 0.1
done
[ -f "$work/launcher.exe.report" ] || { echo "FAIL: the new launcher never reported" >&2; exit 1; }
# The report is written after the clean-up; give the writer a moment to finish it.
sleep 0.5
cmp "$work/launcher.exe" "$work/published.exe" || { echo "FAIL: launcher.exe is not the published build" >&2; exit 1; }
report=$(tr -d '\r' < "$work/launcher.exe.report")
[ "$report" = $'old=gone\nnew=gone' ] || { echo "FAIL: after the restart: $report" >&2; exit 1; }
[ ! -e "$work/launcher.exe.old" ] || { echo "FAIL: launcher.exe.old is still there" >&2; exit 1; }
echo "swap, restart and clean-up passed"
rm -rf "$work"
