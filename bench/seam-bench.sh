#!/usr/bin/env bash
# What pays only on a software renderer, side by side in one run: another build's window-bench
# (an earlier commit's), this build's, and this build's with all of it switched off
# (GLIMMERDECK_RENDERING=gpu). Their window children run in turn, the order rotated run by run;
# prints each one's medians and its ratios to the other build's. Needs a display.
#   bench/seam-bench.sh OTHER_WINDOW_BENCH PICTURES_DIR [RUNS] [DROPS]
# PICTURES_DIR holds baseline/ and baseline-extra/ (rebuild-bench and window-bench write them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
this="${GLIMMERDECK_BENCH_BUILD:-$here/build}/bench/window-bench"
other=$1
dir=$2
runs=${3:-5}
drops=${4:-10}
mapfile -t photos < <(find "$dir/baseline" -maxdepth 1 -name '*.jpg' | sort)
extra=$(find "$dir/baseline-extra" -maxdepth 1 -name '*.jpg' | sort | head -1)
[[ ${#photos[@]} -gt 0 && -n $extra ]] || { echo "no photos in $dir/baseline and $dir/baseline-extra" >&2; exit 2; }
png=$(mktemp --suffix=.png)
trap 'rm -f "$png"' EXIT
printf '\x89PNG\r\n\x1a\n' >"$png" # a drop that adds nothing: not a JPEG

names=("the other build" "this build" "this build, pieces off")
run_variant() { # INDEX MODE ARGS...
  local which=$1
  shift
  case $which in
    0) "$other" "$@" ;;
    1) env -u GLIMMERDECK_RENDERING "$this" "$@" ;;
    2) GLIMMERDECK_RENDERING=gpu "$this" "$@" ;;
  esac
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

out=$(mktemp -d)
trap 'rm -rf "$out" "$png"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((run = 0; run < runs; ++run)); do
  for ((turn = 0; turn < 3; ++turn)); do
    which=$(((run + turn) % 3))
    # shown front final loaded gap startupgap marked (ms from the window's creation)
    run_variant "$which" --window "${photos[@]}" 2>/dev/null | tail -n 1 >>"$out/window-$which" || true
    run_variant "$which" --drops "$drops" "$png" "${photos[@]}" + "$extra" 2>/dev/null >"$out/drops" || true
    awk '$1 == "final" { print $2 / 1024 }' "$out/drops" >>"$out/rss-$which"
    awk '$1 == "drop" { print $2 }' "$out/drops" >>"$out/drop-$which"
    awk '$1 == "trimmed" { print $2 / 1024 }' "$out/drops" >>"$out/trimmed-$which"
  done
  echo -n . >&2
done
echo >&2
columns=("window shown" "picture in front" "every picture final" "longest loop turn after the first frame")
fields=(1 2 3 5)
printf '%d photos, median of %d runs each, ms from the window'"'"'s creation (ratio to the other build):\n' \
  "${#photos[@]}" "$runs"
for i in 0 1 2; do
  line="  ${names[$i]}:"
  for c in 0 1 2 3; do
    m=$(awk -v f="${fields[$c]}" '{ print $f }' "$out/window-$i" | median)
    base=$(awk -v f="${fields[$c]}" '{ print $f }' "$out/window-0" | median)
    line+=$(printf '\n    %-42s %7.1f  (%.3f)' "${columns[$c]}" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')")
  done
  for what in drop rss trimmed; do
    m=$(median <"$out/$what-$i")
    base=$(median <"$out/$what-0")
    case $what in
      drop) label="a drop of one new photo, time to final" ;;
      rss) label="resident memory once final (MiB)" ;;
      trimmed) label="resident after the drops and malloc_trim (MiB)" ;;
    esac
    line+=$(printf '\n    %-42s %7.1f  (%.3f)' "$label" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')")
  done
  echo "$line"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
