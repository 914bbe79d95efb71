#!/usr/bin/env bash
# The program starts no more decoding helpers than it has pictures to decode: started on one
# photo, one helper; on three, at most three. Watches the processes under the program while it
# starts and loads.
#   helper_count_test.sh PROGRAM PICTURES
set -euo pipefail
program=$1
pictures=$2
mapfile -t photos < <(find "$pictures" -maxdepth 1 -name '*.jpg' | sort | head -3)
[[ ${#photos[@]} -eq 3 ]] || { echo "FAIL: fewer than three photos in $pictures" >&2; exit 1; }

# The most helpers (the decoder's processes under the program, less their starter) seen at once.
most_helpers_seen() {
  "$program" "$@" >/dev/null 2>&1 &
  local pid=$! most=0 now
  for _ in $(seq 60); do
    [[ -d /proc/$pid ]] || { echo "FAIL: the program ended at once" >&2; exit 1; }
    now=$(for stat in /proc/[0-9]*/stat; do
            # pid (name) state ppid ...: the name may hold spaces; the part after its ")" does not.
            line=$(<"$stat") 2>/dev/null || continue
            rest=${line##*) }
            set -- $rest
            echo "${line%% *} $2 ${line#*(}"
          done 2>/dev/null | awk -v top="$pid" '
      { name = $0; sub(/^[0-9]+ [0-9]+ /, "", name); sub(/\).*$/, "", name); parent[$1] = $2; names[$1] = name }
      END {
        n = 0
        for (p in parent) {
          if (names[p] !~ /^glimmerdeck-dec/ || parent[p] == top) continue  # the starter is the program'"'"'s child
          for (q = parent[p]; q != "" && q != 1 && q != top; q = parent[q]) {}
          if (q == top) n++
        }
        print n
      }')
    ((now > most)) && most=$now
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$most"
}

one=$(most_helpers_seen "${photos[0]}")
three=$(most_helpers_seen "${photos[@]}")
echo "helpers seen: $one with one photo, $three with three"
[[ $one -eq 1 ]] || { echo "FAIL: one photo, $one helpers (want 1)" >&2; exit 1; }
[[ $three -ge 1 && $three -le 3 ]] || { echo "FAIL: three photos, $three helpers (want 1 to 3)" >&2; exit 1; }
