#!/usr/bin/env bash
# Fuzzes the picture loader under AddressSanitizer and UndefinedBehaviorSanitizer.
#   fuzz/run.sh SECONDS [libFuzzer options...]
# Builds into build-fuzz/ with clang, writes the seed corpus into build-fuzz/seeds/, keeps what
# the fuzzer finds in build-fuzz/corpus/ and crash inputs in build-fuzz/crashes/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [libFuzzer options...]}
shift

# libFuzzer's runtime comes with clang's runtime package; install it only when it is missing.
if ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y clang-14 libclang-rt-14-dev
fi

build="$here/build-fuzz"
"$here/fuzz/build-libjpeg.sh" "$build/libjpeg"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DGLIMMERDECK_SANITIZE=ON -DGLIMMERDECK_FUZZ=ON \
  -DJPEG_LIBRARY="$build/libjpeg/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$build/libjpeg/include" >/dev/null
cmake --build "$build" -j2 --target fuzz_picture_loader make_fuzz_seeds

mkdir -p "$build/seeds" "$build/corpus" "$build/crashes"
"$build/fuzz/make_fuzz_seeds" "$build/seeds"

# Leaks from the image plugins' one-time set-up are not the loader's; the suppressions name
# third-party libraries only.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tools/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

cd "$build" # -jobs=N writes its fuzz-N.log files here
# A single picture may take about 512 MB to decode: a bigger allocation is a finding; the rest
# of the RSS limit is room for the sanitizer. A small file may also stand for a picture of
# 40000 × 60000, decoded at 1/8 within that bound: about 1.2 s in the program, but 30 s here with
# the sanitizers and the coverage counters on a busy machine, so the timeout gives a unit a minute.
exec "$build/fuzz/fuzz_picture_loader" -max_total_time="$seconds" -rss_limit_mb=2560 -malloc_limit_mb=640 \
  -max_len=65536 -timeout=60 -artifact_prefix="$build/crashes/" -print_final_stats=1 \
  "$@" "$build/corpus" "$build/seeds"
