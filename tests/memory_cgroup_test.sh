#!/usr/bin/env bash
# The program in a memory cgroup of 300 MB, as a desktop session's scope or a small board leaves
# it, with ten 6000 × 4000 progressive photos: alive once the row is loaded, every plane drawn,
# and never ended by the kernel's OOM killer. Skipped (77) where no memory cgroup can be made.
#   memory_cgroup_test.sh WHOLE_ROW_WINDOW IN_MEMORY_CGROUP
set -uo pipefail
window=$1
in_cgroup=$2
limit=300000000
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$in_cgroup" 0 true 2>"$scratch/probe"
if [[ $? -eq 77 ]]; then
  cat "$scratch/probe"
  exit 77
fi
"$window" --write-photos "$scratch/photos" || { echo "FAIL: the photos could not be written" >&2; exit 1; }
"$in_cgroup" --report "$scratch/report" "$limit" "$window" "$scratch"/photos/*.jpg >"$scratch/out" 2>&1
status=$?
report=$(cat "$scratch/report" 2>/dev/null)
read -r _ _ _ _ _ peak _ kills <<<"$report"
said=$(grep -E "planes drawn|errors" "$scratch/out" | tr '\n' ' ')
echo "in ${limit} bytes: exit $status; $report; $said"
if [[ ${kills:-0} -gt 0 ]]; then
  echo "FAIL: the OOM killer ended it (peak $peak of $limit bytes)" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  echo "FAIL: exit $status: $(tail -n 3 "$scratch/out" | tr '\n' ' ')" >&2
  exit 1
fi
