#!/usr/bin/env bash
# Runs the program with no window system in its environment at all (no DISPLAY, WAYLAND_DISPLAY or
# QT_QPA_PLATFORM, no Wayland socket where libwayland looks by default): --help, --help-all and
# --version print and exit 0; everything else says what is wrong and exits 1, without Qt aborting on
# a display. Where the tests have a display, the program is then run on it with pictures whose
# names are in any bytes, and with --screenshot names that cannot be written.
#   command_line_test.sh PROGRAM VERSION [SAMPLES]
set -euo pipefail
program=$1
version=$2
samples=${3:-} # optional: without it, only the part without a display
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pictures"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# status | arguments | what standard output and error, together, must hold (an extended regex)
cases=(
  "0|--help|^Usage: .*\[PATH\.\.\.\].*--screenshot <file>"
  "0|-h|^Usage: .*--version"
  "0|--help|Keys:.*Up, Down.*Home, End.*Tab.*Ctrl\+\+.*Ctrl\+=.*Ctrl\+-.*Ctrl\+wheel.*F11.*Ctrl\+Q"
  "0|--help-all|^Usage: .*--screenshot <file>.*--platform <platformName\[:options\]>"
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
  ! grep -Eq "qt\.qpa|could not connect|Qt platform plugin" <<<"$out" \
    || fail "glimmerdeck $args: went to Qt's window system: $out"
done
[[ ! -e "$scratch/shot.png" ]] || fail "--screenshot without a display wrote a file"

# An empty --screenshot name is refused before anything else, display or not.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch" \
      "$program" --screenshot "" "$scratch/pictures" 2>&1) && status=0 || status=$?
[[ $status == 1 && $out == "glimmerdeck: --screenshot needs the name of the file to write" ]] \
  || fail "--screenshot '': exit $status: $out"

if [[ -n "${DISPLAY:-}" && -n $samples ]]; then
  # Names in any bytes (Latin-1, a lone continuation byte, an over-long sequence, UTF-8 with accents
  # and kana), given one by one and as their folder: every picture shows, and nothing is reported.
  picture=$(find "$samples" -name '*.jpg' | sort | head -n 1)
  mkdir "$scratch/odd"
  mkdir -m 700 "$scratch/runtime"
  names=($'café.jpg' $'photo.jpg' $'aÀ¯b.jpg' $'ÃtÃ© ãã¢.jpg')
  for name in "${names[@]}"; do cp "$picture" "$scratch/odd/$name"; done
  run_shot() { # status, then the output of the program with these arguments
    out=$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$scratch/runtime" "$program" --screenshot "$@" 2>&1) && status=0 || status=$?
  }
  for given in files folder; do
    rm -f "$scratch/shot.png"
    if [[ $given == files ]]; then run_shot "$scratch/shot.png" "$scratch/odd/"*; else run_shot "$scratch/shot.png" "$scratch/odd"; fi
    [[ $status == 0 && -z $out && -s "$scratch/shot.png" ]] \
      || fail "pictures in any bytes given as $given: exit $status: $out"
  done
  # A screenshot's own name in any bytes is written by those bytes.
  run_shot "$scratch/odd/shot-"$'é'".png" "$scratch/odd/${names[0]}"
  [[ $status == 0 && -s "$scratch/odd/shot-"$'é'".png" ]] || fail "a screenshot named in Latin-1: exit $status: $out"
  # A name that cannot be written: our one message, exit 1, no warning of Qt's.
  run_shot "$scratch/nowhere/shot.png" "$scratch/odd/${names[0]}"
  [[ $status == 1 && $out =~ ^"Could not write the screenshot to $scratch/nowhere/shot.png: "[^$'\n']+$ ]] \
    || fail "--screenshot into a missing folder: exit $status: $out"
fi

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "command line: ${#cases[@]} cases without a display as expected${DISPLAY:+, and the names in any bytes on one}"
