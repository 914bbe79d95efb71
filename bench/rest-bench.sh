#!/usr/bin/env bash
# The program at rest, black-box and side by side in one run: each build is started on a folder of
# ten photos (6000 × 4000) in a 1920 × 1080 virtual screen whose window manager maximises every
# window; once every picture is final the CPU time of the program and of every process it started
# (its decoding helpers) is read over 10 s, then the camera flies to the last picture (End in the
# list, as xdotool types it), and 4 s later the CPU time is read again over 20 s. The builds take
# turns, run after run. Medians.
#
#   bench/rest-bench.sh [--runs N] [--ours LABEL=PROGRAM]... [--pictures DIR]
#
# Without --ours the program of this tree's build is measured. Needs Xvfb, openbox and xdotool
# (Debian: xvfb openbox xdotool) and installs the missing ones with apt-get; the bench is run by
# hand, never by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${GLIMMERDECK_BENCH_BUILD:-$here/build}"
runs=3
pictures="$build/bench-pictures"
ours=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --ours) ours+=("$2"); shift 2 ;;
    --pictures) pictures=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--ours LABEL=PROGRAM]... [--pictures DIR]" >&2; exit 2 ;;
  esac
done
[[ ${#ours[@]} -gt 0 ]] || ours=("glimmerdeck=$build/app/glimmerdeck")

bench=rest
source "$here/bench/maximised-screen.sh"
install_missing xvfb openbox xdotool

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target glimmerdeck glimmerdeck-decoder bench-photos >/dev/null
"$build/bench/bench-photos" "$pictures/baseline" >/dev/null
folder="$pictures/baseline"

start_maximised_screen

# The CPU seconds a process and all its descendants have used so far.
cpu_seconds() {
  python3 - "$1" <<'EOF'
import os, sys
root = int(sys.argv[1])
children, ticks = {}, {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        stat = open(f"/proc/{entry}/stat").read()
    except OSError:
        continue
    fields = stat[stat.rindex(")") + 2:].split()
    pid, ppid = int(entry), int(fields[1])
    children.setdefault(ppid, []).append(pid)
    ticks[pid] = int(fields[11]) + int(fields[12])
total, todo = 0, [root]
while todo:
    pid = todo.pop()
    total += ticks.get(pid, 0)
    todo += children.get(pid, [])
print(total / os.sysconf("SC_CLK_TCK"))
EOF
}

labels=()
commands=()
for entry in "${ours[@]}"; do
  labels+=("${entry%%=*}")
  commands+=("${entry#*=}")
done
count=${#labels[@]}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
results="$scratch/results"
: >"$results"
for run in $(seq 1 "$runs"); do
  for k in $(seq 0 $((count - 1))); do
    i=$(((k + run) % count))
    # shellcheck disable=SC2086 # a command may carry arguments
    ${commands[i]} "$folder" >"$scratch/out" 2>&1 &
    pid=$!
    window=$(xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    sleep 8 # every picture final, with room to spare
    before=$(cpu_seconds "$pid")
    sleep 10
    still=$(cpu_seconds "$pid")
    xdotool windowactivate --sync "$window" key End 2>/dev/null || xdotool key End || echo "  ${labels[i]}: End not typed" >&2
    sleep 4
    moved=$(cpu_seconds "$pid")
    sleep 20
    after=$(cpu_seconds "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "${labels[i]} $(python3 -c "print(round($still - $before, 2), round($after - $moved, 2))")" >>"$results"
    printf . >&2
  done
done
echo >&2
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" "${labels[@]}" <<'EOF'
import statistics, sys
results, labels = sys.argv[1], sys.argv[2:]
rows = {}
for line in open(results):
    label, still, after = line.split()
    rows.setdefault(label, []).append((float(still), float(after)))
print("at rest, ten photos at 1920 × 1080, CPU seconds of the program and its helpers, median of runs:")
for l in labels:
    r = rows.get(l, [])
    if not r:
        print(f"  {l:<16} not measured")
        continue
    print(f"  {l:<16} before a move {statistics.median(x[0] for x in r):6.2f} s in 10 s   "
          f"after a fly-to {statistics.median(x[1] for x in r):6.2f} s in 20 s "
          f"({min(x[1] for x in r):.2f} to {max(x[1] for x in r):.2f}, {len(r)} runs)")
EOF
