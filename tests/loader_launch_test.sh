#!/usr/bin/env bash
# The program started through the dynamic loader (its own command line, as a debugger or a
# wrapper may start it) behaves as when started directly: it takes its own arguments, finds its
# decoding helpers, ends normally and saves the same screenshot. And what it starts gets the
# environment as the user set it: the same variables, and the user's GLIBC_TUNABLES kept.
#   loader_launch_test.sh PROGRAM PICTURES
set -euo pipefail
program=$1
pictures=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v readelf >/dev/null || { echo "readelf is missing (binutils)"; exit 77; }

# The loader the program names for itself (PT_INTERP).
loader=$(readelf -lW "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
[[ -n $loader && -x $loader ]] || { echo "FAIL: no dynamic loader named in $program ('$loader')" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

shot() { # NAME COMMAND...: runs it with --screenshot; its output in NAME.out
  local name=$1 status=0
  shift
  "$@" --screenshot "$scratch/$name.png" "$pictures" >"$scratch/$name.out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "$name: exit $status: $(tail -n 3 "$scratch/$name.out" | tr '\n' ' ')"
  [[ -s $scratch/$name.png ]] || fail "$name: no screenshot"
  # Its own arguments taken as the loader's, or its helpers looked for beside the loader.
  ! grep -Eq "unrecognized option|helper is not installed|without a sandbox" "$scratch/$name.out" \
    || fail "$name: $(head -n 3 "$scratch/$name.out" | tr '\n' ' ')"
}
shot direct "$program"
shot loader "$loader" "$program"
cmp -s "$scratch/direct.png" "$scratch/loader.png" || fail "the screenshots differ, started directly and through $loader"

# The environment of what it starts: the helpers' starter, the program's own child.
child_environment() { # COMMAND...: the starter's environment, one variable a line, sorted
  "$@" "$pictures" >/dev/null 2>&1 &
  local pid=$! child=
  for _ in $(seq 100); do
    child=$(cat /proc/"$pid"/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 . || true)
    # The child's C library ends each of its tunables with a NUL in place as it reads them: they
    # are joined again.
    [[ -n $child && -r /proc/$child/environ ]] && tr '\0' '\n' <"/proc/$child/environ" \
      | awk '/^GLIBC_TUNABLES=/ { t = $0; joining = 1; next }
             joining && /^glibc\./ { t = t ":" $0; next }
             { joining = 0; print }
             END { if (t != "") print t }' | sort >"$scratch/env" \
      && [[ -s $scratch/env ]] && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -s $scratch/env ]] || { fail "$*: no process started within five seconds"; return 1; }
  cat "$scratch/env"
  rm -f "$scratch/env"
}
for how in direct loader; do
  launch=("$program")
  [[ $how == loader ]] && launch=("$loader" "$program")
  for tunables in "" "glibc.malloc.tcache_count=5"; do
    given=(env -u GLIBC_TUNABLES GLIMMERDECK_TEST_MARK=kept)
    [[ -n $tunables ]] && given+=("GLIBC_TUNABLES=$tunables")
    # Less what a shell sets for each command it starts.
    want=$("${given[@]}" env | grep -Ev '^(GLIBC_TUNABLES|SHLVL|_)=' | sort)
    got=$(child_environment "${given[@]}" "${launch[@]}") || continue
    # The helpers' allocator may be given settings of its own; the user's come after them, so hold.
    child_tunables=$(grep '^GLIBC_TUNABLES=' <<<"$got" || true)
    if [[ -n $tunables && $child_tunables != *":$tunables" && $child_tunables != "GLIBC_TUNABLES=$tunables" ]]; then
      fail "$how, GLIBC_TUNABLES=$tunables: what it starts has '$child_tunables'"
    fi
    diff <(echo "$want") <(grep -Ev '^(GLIBC_TUNABLES|SHLVL|_)=' <<<"$got") >"$scratch/diff" \
      || fail "$how, GLIBC_TUNABLES='$tunables': what it starts has another environment: $(tr '\n' ' ' <"$scratch/diff")"
  done
done

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "started through $loader as directly: the same screenshot, and what it starts has the environment it was given"
