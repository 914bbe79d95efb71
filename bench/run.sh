#!/usr/bin/env bash
# Builds and runs the benchmarks: the loading against its floor and other programs, the cost of
# colour profiles, the window as a user sees it (start-up, drops, memory, an address-space limit,
# slow storage), the making of textures, and gathering a large folder. Installs libvips-tools (for
# its vipsthumbnail rows) only when it is missing; without it those rows are skipped. Prints the
# load average before and after: the machine may be shared.
#   bench/run.sh [--runs N] [--drops N] [--limited-startups N] [--slow-both | --no-slow] [--no-cgroups] [--no-gather]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${GLIMMERDECK_BENCH_BUILD:-$here/build}"

if ! command -v vipsthumbnail >/dev/null; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "Installing libvips-tools for the comparison row" >&2
  if ! { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends libvips-tools \
         || { "${sudo[@]}" apt-get update -qq && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
              --no-install-recommends libvips-tools; }; }; then
    echo "libvips-tools could not be installed: its row will be skipped" >&2
  fi
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target rebuild-bench colour-bench window-bench upload-bench gather-bench glimmerdeck >/dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/rebuild-bench" --pictures "$build/bench-pictures" "$@"

# The cost of colour profiles: the same photos untagged, tagged Adobe RGB and tagged sRGB.
"$build/bench/colour-bench" --pictures "$build/bench-pictures" "$@"

# What a user sees: the window, in a display (a virtual one when there is none).
in_display() {
  if [[ -n "${DISPLAY:-}" ]]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x800x24" "$@"
  fi
}
if [[ -z "${DISPLAY:-}" && -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
in_display "$build/bench/window-bench" --pictures "$build/bench-pictures" --program "$build/app/glimmerdeck" "$@"
# Making a texture anew against filling the tiles of one that left the row.
in_display "$build/bench/upload-bench" "$@"

# Gathering a folder of 100 000 names, under three locales.
if [[ " $* " != *" --no-gather "* ]]; then
  for locale in en_US C ja_JP; do
    "$build/bench/gather-bench" --runs 5 --locale "$locale"
  done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
