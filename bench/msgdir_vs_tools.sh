#!/usr/bin/env bash
# Sets `msgbase` on a 10,000-message *.MSG area against the plain tools doing the
# least the same work needs, in one run on one area, and prints the ratios:
#   list  against `cat` of every message file to /dev/null (every file read once),
#   post  against `ls -f` of the directory to /dev/null (the directory listed once).
# The commands are timed in turns and the best run of each counts. It measures; it
# checks nothing.
#
#   bench/msgdir_vs_tools.sh [MSGBASE]
#
# MSGBASE is the program to time; without it a Release build is made in build/bench-tool.
# COUNT (a multiple of 100, default 10000) sets the size of the area, RUNS (default 21)
# the number of rounds of timed runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-10000}
runs=${RUNS:-21}
. "$root/bench/tool_area.sh"
msgbase=$(msgbase_program "$root" "${1:-}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

fill_area "$msgbase" "F$work/seed" "F$work/area" "$count"
area=$work/area
# The names are expanded before any timing, so that cat is not charged for them.
files=("$area"/*.msg)

cat_all() { cat -- "${files[@]}" > /dev/null; }
list_all() { "$msgbase" list "F$area" > /dev/null; }
ls_dir() { ls -f "$area" > /dev/null; }
# The text comes from a file, as ls's input costs it nothing either: a pipe would
# charge the post for a second process.
printf 'Hello,\nyour last call was cut off.\n' > "$work/notice.txt"
post_one() {
  "$msgbase" post "F$area" --from Sysop --to Caller --subject "Carrier lost" \
    < "$work/notice.txt" > /dev/null
}

# The clock is read without starting a process (EPOCHREALTIME, in microseconds), so
# that a timing holds the command alone and not the cost of a clock program.
now() { clock=${EPOCHREALTIME//[!0-9]/}; }
# The commands take turns, RUNS rounds, so that each pair meets the same load on the
# machine; the best time of each counts.
declare -A least=()
for _ in $(seq 1 "$runs"); do
  for job in cat_all list_all ls_dir post_one; do
    now
    start=$clock
    "$job"
    now
    elapsed=$((clock - start))
    if [[ -z ${least[$job]:-} ]] || ((elapsed < least[$job])); then least[$job]=$elapsed; fi
  done
done
cat_us=${least[cat_all]} list_us=${least[list_all]} ls_us=${least[ls_dir]}
post_us=${least[post_one]}

awk -v n="${#files[@]}" -v cat="$cat_us" -v list="$list_us" -v ls="$ls_us" -v post="$post_us" '
  BEGIN {
    printf "%d messages, best of '"$runs"' runs each\n", n
    printf "cat of every file   %9.2f ms\n", cat / 1e3
    printf "msgbase list        %9.2f ms   %6.2f times cat\n", list / 1e3, list / cat
    printf "ls -f of the area   %9.2f ms\n", ls / 1e3
    printf "msgbase post        %9.2f ms   %6.2f times ls -f\n", post / 1e3, post / ls
  }'
