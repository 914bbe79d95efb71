#!/usr/bin/env bash
# Builds the Debian package twice from one commit, each in a fresh folder of its own (unpacked at a
# different time, under a different path), and compares the two .deb files byte for byte.
#   tools/check-reproducible.sh [COMMIT]      (HEAD when not given)
# Takes two full builds of the program; the package test checks the times in a package on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$here" rev-parse "${1:-HEAD}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

debs=()
for side in first second-checkout; do
  src="$scratch/$side/glimmerdeck"
  mkdir -p "$src"
  # -m: the files get the time of unpacking, as a fresh clone's do.
  git -C "$here" archive "$commit" | tar -x -m -C "$src"
  echo "== building $commit in $src" >&2
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$scratch/$side.log"
  cmake --build "$src/build" -j"$(nproc)" >>"$scratch/$side.log"
  (cd "$src/build" && cpack -G DEB -B "$src/out" >>"$scratch/$side.log" 2>&1) \
    || { cat "$scratch/$side.log" >&2; exit 1; }
  debs+=("$(ls "$src"/out/glimmerdeck_*.deb)")
  sleep 1 # so that anything that writes the time of the build shows in the second
done

if cmp "${debs[0]}" "${debs[1]}"; then
  echo "reproducible: $(basename "${debs[0]}") $(sha256sum <"${debs[0]}" | cut -c1-16), identical from both folders"
else
  echo "NOT reproducible: the two packages differ" >&2
  if command -v diffoscope >/dev/null; then diffoscope "${debs[0]}" "${debs[1]}" >&2 || true; fi
  exit 1
fi
