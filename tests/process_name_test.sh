#!/usr/bin/env bash
# The running program goes by its own name (ps, top, pgrep and killall read it).
#   process_name_test.sh PROGRAM PICTURES
set -euo pipefail
program=$1
pictures=$2
"$program" "$pictures" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
want=$(basename "$program")
name=
# Once its window system is up: the name is the one the process keeps.
for _ in $(seq 100); do
  [[ -d /proc/$pid ]] || { echo "FAIL: the program ended at once" >&2; exit 1; }
  name=$(cat "/proc/$pid/comm")
  [[ -n $(cat /proc/"$pid"/task/*/children 2>/dev/null) ]] && break
  sleep 0.05
done
[[ $name == "$want" ]] || { echo "FAIL: the running program is called '$name', not '$want'" >&2; exit 1; }
echo "the running program is called $name"
