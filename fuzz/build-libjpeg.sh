#!/usr/bin/env bash
# Builds an instrumented static libjpeg-turbo (the distribution's own source, 2.1.5) for the fuzz
# build, so that the fuzzer sees coverage inside the decoder and not only in our code.
#   fuzz/build-libjpeg.sh DIR      -> DIR/lib/libjpeg.a, DIR/include/
# The source comes from the Debian archive through apt-get source, with a private source list:
# the machine's apt configuration is not changed.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
[[ -f "$out/lib/libjpeg.a" && -f "$out/include/jpeglib.h" ]] && exit 0

work="$out/work"
mkdir -p "$work/lists/partial" "$work/src"
cat > "$work/src.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$work/src.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/lists")
apt-get "${apt_opts[@]}" update >/dev/null
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only libjpeg-turbo >/dev/null 2>&1)
tar -C "$work/src" -xzf "$work"/src/libjpeg-turbo_*.orig.tar.gz
src=$(echo "$work"/src/libjpeg-turbo-*/)

# No SIMD: its assembly is not instrumented, and the C paths are what the fuzzer can steer.
CC=clang-14 CFLAGS="-g -O1 -fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer" \
  cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SHARED=OFF \
  -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
cmake --build "$work/build" -j2 --target jpeg-static >/dev/null
mkdir -p "$out/lib" "$out/include"
cp "$work/build/libjpeg.a" "$out/lib/"
cp "$src"/{jpeglib.h,jmorecfg.h,jerror.h} "$work/build/jconfig.h" "$out/include/"
