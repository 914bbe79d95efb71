#!/usr/bin/env bash
# The window's start with a desktop settings portal that never answers, against another build's:
# both window-bench's --steps children run in one D-Bus session of their own (dbus-run-session)
# where silent-portal owns the portal's name and answers nothing, alternated run by run.
#   xvfb-run -a -s "-screen 0 1280x800x24" bench/portal-bench.sh OTHER_BUILD/bench/window-bench PICTURES [RUNS]
# PICTURES is a folder with baseline/ (bench-photos PICTURES/baseline writes it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${GLIMMERDECK_BENCH_BUILD:-$here/build}"
other=$1 pictures=$2 runs=${3:-15}

if [[ "${PORTAL_BENCH_INSIDE:-}" != 1 ]]; then
  PORTAL_BENCH_INSIDE=1 exec dbus-run-session -- "$0" "$@"
fi
portal_out=$(mktemp)
"$build/bench/silent-portal" >"$portal_out" &
portal=$!
trap 'kill $portal 2>/dev/null; rm -f "$portal_out"' EXIT
for _ in $(seq 100); do
  grep -q ready "$portal_out" && break
  sleep 0.05
done
grep -q ready "$portal_out" || { echo "the silent portal did not start" >&2; exit 1; }
echo "session bus: $DBUS_SESSION_BUS_ADDRESS; the portal answers nothing"
"$build/bench/window-bench" --steps --pictures "$pictures" --runs "$runs" --against "$other"
