#!/usr/bin/env bash
# Runs the program with no window system in its environment at all (no DISPLAY, WAYLAND_DISPLAY or
# QT_QPA_PLATFORM, no Wayland socket where libwayland looks by default): --help and --version print
# and exit 0; everything else says what is wrong and exits 1, without Qt aborting on a display.
#   command_line_test.sh PROGRAM VERSION
set -euo pipefail
program=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pictures"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# status | arguments | what standard output and error, together, must hold (an extended regex)
cases=(
  "0|--help|^Usage: .*\[PATH\.\.\.\].*--screenshot <file>"
  "0|-h|^Usage: .*--version"
  "0|--help $scratch/pictures|^Usage: "
  "0|--version|^glimmerdeck ${version//./\\.}$"
  "0|-v|^glimmerdeck ${version//./\\.}$"
  "1|$scratch/pictures|no display to show the window on.*xvfb-run"
  "1|--screenshot $scratch/shot.png $scratch/pictures|no display to show the window on"
  "1|--bogus|Unknown option 'bogus'"
)
for c in "${cases[@]}"; do
  IFS='|' read -r want args pattern <<<"$c"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM \
        XDG_RUNTIME_DIR="$scratch" "$program" $args 2>&1 | tr '\n' ' ' ; exit "${PIPESTATUS[0]}") && status=0 || status=$?
  [[ $status == "$want" ]] || fail "glimmerdeck $args: exit $status, not $want: $out"
  grep -Eq "$pattern" <<<"${out% }" || fail "glimmerdeck $args: '$out' does not match '$pattern'"
  ! grep -Eq "qt\.qpa|could not connect|platform plugin" <<<"$out" \
    || fail "glimmerdeck $args: went to Qt's window system: $out"
done
[[ ! -e "$scratch/shot.png" ]] || fail "--screenshot without a display wrote a file"

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "command line without a display: ${#cases[@]} cases as expected"
