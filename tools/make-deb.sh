#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds the program (Release, into build/)
# and writes build/glimmerdeck_<version>_<arch>.deb. Install it with
#   sudo apt install ./build/glimmerdeck_*.deb
# The times in the package are the latest changelog entry's, or SOURCE_DATE_EPOCH's when it is set,
# so that one commit always gives the same bytes (tools/check-reproducible.sh compares two builds).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target glimmerdeck >/dev/null
cd "$here/build"
cpack -G DEB >/dev/null
ls "$here"/build/glimmerdeck_*.deb
