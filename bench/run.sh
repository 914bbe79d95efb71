#!/usr/bin/env bash
# Builds and runs the rebuild benchmark. Installs libvips-tools (for its vipsthumbnail row) only
# when it is missing; without it that row is skipped.
#   bench/run.sh [--runs N] [--pictures DIR]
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
cmake --build "$build" -j2 --target rebuild-bench >/dev/null
exec "$build/bench/rebuild-bench" --pictures "$build/bench-pictures" "$@"
