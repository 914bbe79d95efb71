#!/usr/bin/env bash
# Refreshes the README's picture of the window, docs/screenshot.png: builds the program and the
# sample pictures, and lets the program take the screenshot itself (--screenshot) in a virtual
# display of a fixed size, so that the picture does not depend on the screen it was made on.
#   tools/refresh-screenshot.sh [OUTPUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs/screenshot.png}
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target glimmerdeck samples >/dev/null
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
# Run from build/ on "samples", so that the list shows short paths rather than this machine's;
# locale and screen pinned, so that order and layout are the same on every machine.
cd "$here/build"
env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 QT_SCALE_FACTOR=1 XDG_RUNTIME_DIR="$runtime" \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$here/build/app/glimmerdeck" --screenshot "$out" samples
echo "wrote $out"
