#!/usr/bin/env bash
# Runs a command in a memory cgroup of its own, as a desktop session's scope or a container puts a
# program: cgroup v2 (memory.max) where its memory controller can be had, else v1
# (memory.limit_in_bytes). Swap is kept out of it, so that going past the limit means the OOM
# killer, as on a machine without swap. The cgroup is removed afterwards, with anything the command
# left running in it.
#   tools/in-memory-cgroup.sh [--report FILE] LIMIT_BYTES COMMAND [ARGUMENT...]
# LIMIT_BYTES 0 sets no limit (to measure the peak). Exits with the command's status (128 + the
# signal where one ended it), or 77 where no memory cgroup can be made here (not root, no memory
# controller), saying why. The report, on standard error or into FILE, is one line:
#   cgroup vN limit BYTES peak BYTES oom_kills N
# (peak -1 where the kernel does not keep it: cgroup v2 before Linux 5.19).
set -uo pipefail
report=
if [[ ${1:-} == --report ]]; then
  report=$2
  shift 2
fi
limit=${1:?LIMIT_BYTES}
shift
[[ $# -gt 0 ]] || { echo "usage: $0 [--report FILE] LIMIT_BYTES COMMAND [ARGUMENT...]" >&2; exit 2; }

skip() {
  echo "no memory cgroup can be made here: $*" >&2
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "making one needs root"

v2=/sys/fs/cgroup
v1=/sys/fs/cgroup/memory
name="glimmerdeck-$$-$RANDOM"
version=
if [[ -f $v2/cgroup.controllers ]] && grep -qw memory "$v2/cgroup.controllers"; then
  # The memory controller for the children of the root: already there on most systems.
  grep -qw memory "$v2/cgroup.subtree_control" || echo +memory >"$v2/cgroup.subtree_control" 2>/dev/null
  if mkdir "$v2/$name" 2>/dev/null; then
    if [[ -f $v2/$name/memory.max ]]; then
      version=2
      group=$v2/$name
    else
      rmdir "$v2/$name"
    fi
  fi
fi
if [[ -z $version && -f $v1/memory.limit_in_bytes ]] && mkdir "$v1/$name" 2>/dev/null; then
  version=1
  group=$v1/$name
fi
[[ -n $version ]] || skip "neither cgroup v2 with its memory controller nor v1's memory hierarchy takes a new group"

cleanup() {
  # Whatever is left in it (the decoding helpers end with the program, but not at once).
  for _ in $(seq 50); do
    [[ -s $group/cgroup.procs ]] || break
    while read -r pid; do kill -KILL "$pid" 2>/dev/null; done <"$group/cgroup.procs"
    sleep 0.1
  done
  rmdir "$group" 2>/dev/null
}
trap cleanup EXIT

if [[ $version == 2 ]]; then
  if [[ $limit -gt 0 ]]; then
    echo "$limit" >"$group/memory.max" || skip "memory.max cannot be set"
    [[ -f $group/memory.swap.max ]] && echo 0 >"$group/memory.swap.max"
  fi
else
  if [[ $limit -gt 0 ]]; then
    echo "$limit" >"$group/memory.limit_in_bytes" || skip "memory.limit_in_bytes cannot be set"
    [[ -f $group/memory.memsw.limit_in_bytes ]] && echo "$limit" >"$group/memory.memsw.limit_in_bytes" 2>/dev/null
  fi
fi

# The command starts in the group, so that everything it allocates from its first page on is the
# group's.
sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$group" "$@"
status=$?

if [[ $version == 2 ]]; then
  peak=$(cat "$group/memory.peak" 2>/dev/null || echo -1)
  kills=$(awk '$1 == "oom_kill" { print $2 }' "$group/memory.events")
else
  peak=$(cat "$group/memory.max_usage_in_bytes")
  kills=$(awk '$1 == "oom_kill" { print $2 }' "$group/memory.oom_control")
fi
line="cgroup v$version limit $limit peak $peak oom_kills ${kills:-0}"
if [[ -n $report ]]; then echo "$line" >"$report"; else echo "$line" >&2; fi
exit "$status"
