#!/usr/bin/env bash
# Builds an instrumented static libjpeg-turbo (the distribution's own source, 2.1.5) for the fuzz
# build, so that the fuzzer sees coverage inside the decoder and not only in our code.
#   fuzz/build-libjpeg.sh DIR      -> DIR/lib/libjpeg.a, DIR/include/
# The source comes through apt-get source from the archives this machine's apt is configured with:
# its deb entries, as deb-src, go into a private source list; the machine's apt configuration,
# lists and caches are not changed.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
[[ -f "$out/lib/libjpeg.a" && -f "$out/include/jpeglib.h" ]] && exit 0

work="$out/work"
apt="$work/apt"
rm -rf "$apt"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/src"

# Where this machine's apt reads its sources (normally /etc/apt/sources.list and sources.list.d/).
eval "$(apt-config shell source_list Dir::Etc::SourceList/f source_parts Dir::Etc::SourceParts/d)"
# One-line entries: each "deb [options] URI suite components" again as "deb-src ...".
one_line=()
[[ -f "$source_list" ]] && one_line+=("$source_list")
for f in "$source_parts"/*.list; do [[ -f "$f" ]] && one_line+=("$f"); done
if [[ ${#one_line[@]} -gt 0 ]]; then
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "${one_line[@]}" > "$apt/sources.list"
else
  : > "$apt/sources.list"
fi
# deb822 entries: each stanza whose Types has deb, with Types: deb-src and every other field
# (URIs, Suites, Components, Signed-By, ...) as it is; disabled stanzas are left out.
for f in "$source_parts"/*.sources; do
  [[ -f "$f" ]] || continue
  awk 'BEGIN { RS = "" }
       {
         n = split($0, line, "\n"); types = 0; enabled = 1; out = ""
         for (i = 1; i <= n; i++) {
           if (line[i] ~ /^#/) continue
           if (tolower(line[i]) ~ /^types:/) {
             if (line[i] ~ /[[:space:]:]deb([[:space:]]|$)/) types = 1
             line[i] = "Types: deb-src"
           }
           if (tolower(line[i]) ~ /^enabled:[[:space:]]*no/) enabled = 0
           out = out line[i] "\n"
         }
         if (types && enabled) printf "%s\n", out
       }' "$f" > "$apt/sources.list.d/$(basename "$f")"
done
if ! grep -qs '^deb-src ' "$apt/sources.list" && ! grep -qs '^Types: deb-src' "$apt/sources.list.d"/*.sources; then
  echo "fuzz/build-libjpeg.sh: no deb entry in $source_list or $source_parts*.list / *.sources;" \
       "apt needs a package source to fetch libjpeg-turbo's source from" >&2
  exit 1
fi

apt_opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
          -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
# A source without source packages (common for third-party ones) fails its part of the update;
# apt-get source below says whether the one we need was found.
apt-get "${apt_opts[@]}" update >/dev/null ||
  echo "fuzz/build-libjpeg.sh: some source indexes could not be fetched; trying with the others" >&2
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only libjpeg-turbo >/dev/null)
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
