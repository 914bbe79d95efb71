#!/usr/bin/env bash
# The program under an address-space limit, as on a machine with little memory or under a user's
# ulimit -v: it shows the pictures, saves its screenshot and ends normally. What the process
# reserves grows with the machine's cores (threads, and the allocator's arenas), so this is where a
# machine of many cores shows a crash that one of two does not.
#   address_space_test.sh PROGRAM PICTURES
set -euo pipefail
program=$1
pictures=$2
limit_mib=1400
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command -v prlimit >/dev/null || { echo "prlimit is missing (util-linux)"; exit 77; }

failures=0
for run in 1 2; do
  status=0
  prlimit --as=$((limit_mib << 20)) "$program" --screenshot "$scratch/shot.png" "$pictures" \
    >"$scratch/out" 2>&1 || status=$?
  if [[ $status -ne 0 || ! -s "$scratch/shot.png" ]]; then
    echo "FAIL: run $run under ${limit_mib} MiB of address space ($(nproc) cores): exit $status" \
         "$( [[ -s "$scratch/shot.png" ]] || echo ', no screenshot'): $(tail -n 3 "$scratch/out" | tr '\n' ' ')" >&2
    failures=$((failures + 1))
  fi
  rm -f "$scratch/shot.png"
done
[[ $failures -eq 0 ]] || exit 1
echo "under ${limit_mib} MiB of address space on $(nproc) cores: 2 of 2 start-ups ended normally"
