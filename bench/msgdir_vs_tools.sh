#!/usr/bin/env bash
# Sets `msgbase` on a 10,000-message *.MSG area against the plain tools doing the
# least the same work needs, in one run on one area, and prints the ratios:
#   list  against `cat` of every message file to /dev/null (every file read once),
#   post  against `ls -f` of the directory to /dev/null (the directory listed once).
# Each is timed several times and the best run counts. It measures; it checks nothing.
#
#   bench/msgdir_vs_tools.sh [MSGBASE]
#
# MSGBASE is the program to time; without it a Release build is made in build/bench-tool.
# COUNT (a multiple of 100, default 10000) sets the size of the area, RUNS (default 5)
# the number of timed runs of each command.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-10000}
runs=${RUNS:-5}
. "$root/bench/tool_area.sh"
msgbase=$(msgbase_program "$root" "${1:-}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

fill_area "$msgbase" "F$work/seed" "F$work/area" "$count"
area=$work/area
# The names are expanded before any timing, so that cat is not charged for them.
files=("$area"/*.msg)

now() { date +%s%N; }
# The best of RUNS timings of a command, in nanoseconds.
best() {
  local least=0 start elapsed
  for _ in $(seq 1 "$runs"); do
    start=$(now)
    "$@"
    elapsed=$(($(now) - start))
    if ((least == 0 || elapsed < least)); then least=$elapsed; fi
  done
  echo "$least"
}

cat_all() { cat -- "${files[@]}" > /dev/null; }
list_all() { "$msgbase" list "F$area" > /dev/null; }
ls_dir() { ls -f "$area" > /dev/null; }
post_one() {
  printf 'Hello,\nyour last call was cut off.\n' |
    "$msgbase" post "F$area" --from Sysop --to Caller --subject "Carrier lost" > /dev/null
}

cat_ns=$(best cat_all)
list_ns=$(best list_all)
ls_ns=$(best ls_dir)
post_ns=$(best post_one)

awk -v n="${#files[@]}" -v cat="$cat_ns" -v list="$list_ns" -v ls="$ls_ns" -v post="$post_ns" '
  BEGIN {
    printf "%d messages, best of '"$runs"' runs each\n", n
    printf "cat of every file   %9.2f ms\n", cat / 1e6
    printf "msgbase list        %9.2f ms   %6.2f times cat\n", list / 1e6, list / cat
    printf "ls -f of the area   %9.2f ms\n", ls / 1e6
    printf "msgbase post        %9.2f ms   %6.2f times ls -f\n", post / 1e6, post / ls
  }'
