#!/usr/bin/env bash
# Sets `msgbase post` into a 10,000-message Squish area against yardsticks in one run,
# and prints the ratios. No other program on this system posts into a Squish area, so
# the yardsticks are the nearest that exist:
#   msgbase post into a 10,000-message *.MSG area (one new file, the directory read),
#   msgbase post into a new Squish area (it holds at most RUNS messages),
#   crashwrite of the same message into a packet directory (the crashmail tosser's
#   poster; skipped when it is not installed).
# The commands take turns, RUNS rounds, and the best run of each counts. It measures;
# it checks nothing.
#
#   bench/squish_vs_tools.sh [MSGBASE]
#
# MSGBASE is the program to time; without it a Release build is made in build/bench-tool.
# COUNT (a multiple of 100, default 10000) sets the size of the areas, RUNS (default 21)
# the number of rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-10000}
runs=${RUNS:-21}
. "$root/bench/tool_area.sh"
msgbase=$(msgbase_program "$root" "${1:-}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

fill_area "$msgbase" "S$work/seed" "S$work/big" "$count"
fill_area "$msgbase" "F$work/fseed" "F$work/fbig" "$count"
"$msgbase" create "S$work/small" > /dev/null
printf 'Hello,\nyour last call was cut off.\n' > "$work/notice.txt"
printf 'Hello,\r\nyour last call was cut off.\r\n' > "$work/notice.crlf"
mkdir -p "$work/outbound"

post_to() {
  "$msgbase" post "$1" --from Sysop --to Caller --subject "Carrier lost" \
    < "$work/notice.txt" > /dev/null
}
post_big() { post_to "S$work/big"; }
post_msgdir() { post_to "F$work/fbig"; }
post_small() { post_to "S$work/small"; }
jobs=(post_big post_msgdir post_small)
if command -v crashwrite > /dev/null; then
  crash_post() {
    crashwrite DIR "$work/outbound" FROMNAME Sysop TONAME Caller SUBJECT "Carrier lost" \
      FROMADDR 2:250/102 TOADDR 2:250/1 TEXT "$work/notice.crlf" > /dev/null
  }
  jobs+=(crash_post)
fi

now() { clock=${EPOCHREALTIME//[!0-9]/}; }
declare -A least=()
for _ in $(seq 1 "$runs"); do
  for job in "${jobs[@]}"; do
    now
    start=$clock
    "$job"
    now
    elapsed=$((clock - start))
    if [[ -z ${least[$job]:-} ]] || ((elapsed < least[$job])); then least[$job]=$elapsed; fi
  done
done

printf '%d messages, best of %d runs each\n' "$count" "$runs"
big=${least[post_big]}
for job in "${jobs[@]}"; do
  awk -v name="$job" -v us="${least[$job]}" -v big="$big" \
    'BEGIN { printf "%-12s %9.2f ms   Squish post into %d messages is %5.2f times this\n",
             name, us / 1e3, '"$count"', big / us }'
done
