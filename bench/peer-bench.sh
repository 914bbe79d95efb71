#!/usr/bin/env bash
# The first picture against other viewers, black-box and side by side in one run: each program is
# started on one photo, on a folder of ten (6000 × 4000, quality 90, baseline) and on one progressive
# photo of the same size in a 1920 × 1080
# virtual screen whose window manager maximises every window; the middle of the screen is grabbed
# every 20 ms from the start until the picture covers it, and the proportional memory (PSS) of the
# program and of every process it started is read 3 s after that (bench/FirstPicture.cpp). The
# programs take turns in a rotating order, run after run; a first round of each is not counted
# (the files and the programs come from storage then). Medians, and the ratio to the fastest
# of the other viewers.
#
#   bench/peer-bench.sh [--runs N] [--ours LABEL=PROGRAM]... [--pictures DIR] [--save DIR]
#
# --ours may be given more than once (for instance this tree's build and main's); without it the
# program of this tree's build is timed. The folder of ten is given as the folder, but to qimgv,
# which shows a folder as thumbnails, as its first photo (it reads the rest of the folder ahead). --save keeps a screenshot of each run's first picture.
# Needs Xvfb, openbox, feh, nsxiv and qimgv (Debian: xvfb openbox feh nsxiv qimgv) and installs
# the missing ones with apt-get; the bench is run by hand, never by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${GLIMMERDECK_BENCH_BUILD:-$here/build}"
runs=5
pictures="$build/bench-pictures"
save=""
ours=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --ours) ours+=("$2"); shift 2 ;;
    --pictures) pictures=$2; shift 2 ;;
    --save) save=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--ours LABEL=PROGRAM]... [--pictures DIR] [--save DIR]" >&2; exit 2 ;;
  esac
done
[[ ${#ours[@]} -gt 0 ]] || ours=("glimmerdeck=$build/app/glimmerdeck")

bench=peer
source "$here/bench/maximised-screen.sh"
install_missing xvfb openbox feh nsxiv qimgv

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target glimmerdeck glimmerdeck-decoder bench-photos first-picture >/dev/null
timer="$build/bench/first-picture"
"$build/bench/bench-photos" "$pictures/baseline" >/dev/null
"$build/bench/bench-photos" --progressive "$pictures/progressive" >/dev/null
folder="$pictures/baseline"
# Each single photo alone in its folder: a viewer that reads ahead in the folder of the file it
# shows would otherwise hold the other nine too.
mkdir -p "$pictures/alone" "$pictures/progressive-alone"
ln -f "$folder/photo-00.jpg" "$pictures/alone/photo-00.jpg"
ln -f "$pictures/progressive/photo-00.jpg" "$pictures/progressive-alone/photo-00.jpg"
one="$pictures/alone/photo-00.jpg"
progressive="$pictures/progressive-alone/photo-00.jpg"

start_maximised_screen
# The viewers keep their settings and caches here, not in the user's home.
mkdir -p "$scratch/home"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"

labels=()
commands=()
for entry in "${ours[@]}"; do
  labels+=("${entry%%=*}")
  commands+=("${entry#*=}")
done
peers=(feh nsxiv qimgv)
for peer in "${peers[@]}"; do
  labels+=("$peer")
  commands+=("$peer")
done
count=${#labels[@]}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
results="$scratch/results"
: >"$results"
for case in one ten progressive; do
  for run in $(seq 0 "$runs"); do # run 0 warms up and is not counted
    for k in $(seq 0 $((count - 1))); do
      i=$(((k + run) % count))
      target=$one
      if [[ $case == progressive ]]; then target=$progressive; fi
      if [[ $case == ten ]]; then
        # qimgv shows a folder as a grid of thumbnails: it is given the folder's first photo, and
        # reads the others of the folder ahead.
        target=$folder
        if [[ ${labels[i]} == qimgv ]]; then target="$folder/photo-00.jpg"; fi
      fi
      shot=()
      if [[ -n $save && $run -gt 0 ]]; then
        mkdir -p "$save"
        shot=(--save "$save/$case-${labels[i]}-$run.ppm")
      fi
      # shellcheck disable=SC2086 # a command of ours may carry arguments
      if line=$("$timer" "${shot[@]}" -- ${commands[i]} "$target" 2>>"$scratch/errors"); then
        if [[ $run -gt 0 ]]; then echo "$case ${labels[i]} $line" >>"$results"; fi
      else
        echo "  $case, ${labels[i]}, run $run: not measured ($(tail -1 "$scratch/errors"))" >&2
      fi
      sleep 0.5
    done
    if [[ $run -gt 0 ]]; then printf . >&2; fi
  done
done
echo >&2
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "${#ours[@]}" "${labels[@]}" <<'EOF'
import statistics, sys
results, ours, labels = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = {}
for line in open(results):
    case, label, first, pss, processes, private = line.split()
    rows.setdefault((case, label), []).append((float(first), float(pss) / 1024, int(processes), float(private) / 1024))
titles = {"one": "one photo", "ten": "a folder of ten", "progressive": "one progressive photo"}
for case in ("one", "ten", "progressive"):
    first = {l: statistics.median(r[0] for r in rows[(case, l)]) for l in labels if (case, l) in rows}
    pss = {l: statistics.median(r[1] for r in rows[(case, l)]) for l in labels if (case, l) in rows}
    private = {l: statistics.median(r[3] for r in rows[(case, l)]) for l in labels if (case, l) in rows}
    peers = [l for l in labels[ours:] if l in first]
    fastest = min(peers, key=lambda l: first[l]) if peers else None
    n = max((len(v) for (c, _), v in rows.items() if c == case), default=0)
    print(f"{titles[case]}, 6000 × 4000 at quality 90, 1920 × 1080, median of {n} runs "
          f"(first picture: ms from the start, grabbed every 20 ms; PSS 3 s later, with the processes it started; "
          f"private: the part of it no other process shares):")
    for l in labels:
        if l not in first:
            print(f"  {l:<16} not measured")
            continue
        runs = rows[(case, l)]
        spread = f"({min(r[0] for r in runs):.0f} to {max(r[0] for r in runs):.0f})"
        ratio = f"  ratio to {fastest} {first[l] / first[fastest]:.2f}" if fastest and l not in peers else ""
        print(f"  {l:<16} first picture {first[l]:5.0f} ms {spread:<14} PSS {pss[l]:6.1f} MiB "
              f"(private {private[l]:6.1f}) in {max(r[2] for r in runs)} processes{ratio}")
EOF
