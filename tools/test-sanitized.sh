#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every test there (the window tests in a virtual display when there is none).
# The benchmarks and the package test belong to the plain build (./test) and are left out.
#   tools/test-sanitized.sh [ctest options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# .ci/run sets the packages up once for both test runs.
[[ -n "${GLIMMERDECK_DEPS_READY:-}" ]] || "$here/tools/install-deps.sh"
build="$here/build-asan"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERDECK_SANITIZE=ON \
  -DGLIMMERDECK_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# Leak reports name only our own code: tools/lsan.supp holds one-time allocations of third-party
# libraries (graphics drivers, font configuration) that live until the process ends.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/tools/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Mesa unloads its software driver when the window's display closes; what the driver's globals
# held then looks leaked from a nameless module. Loaded from the start, it stays until the exit.
driver=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
if [[ -f $driver ]]; then
  export LD_PRELOAD="$driver${LD_PRELOAD:+:$LD_PRELOAD}"
  export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"
fi
cd "$build"
if [[ -n "${DISPLAY:-}" ]]; then
  ctest --output-on-failure --timeout 600 "$@"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 "$@"
fi
