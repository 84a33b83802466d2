#!/usr/bin/env bash
# Times `msgbase list`, `msgbase copy` into a Hudson board and `msgbase read` over every
# message of a 10,000-message *.MSG area and prints the time per message. It measures;
# it checks nothing.
#
#   bench/msgbase_tool_bench.sh [MSGBASE]
#
# MSGBASE is the program to time; without it a Release build is made in build/bench-tool.
# COUNT (a multiple of 100, default 10000) sets the size of the area.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-10000}
. "$root/bench/tool_area.sh"
msgbase=$(msgbase_program "$root" "${1:-}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed=F$work/seed
area=F$work/area
export LC_ALL=C

fill_area "$msgbase" "$seed" "$area" "$count"
messages=$("$msgbase" info "$area" --json | sed -n 's/.*"message_count": \([0-9]*\).*/\1/p')

now() { date +%s%N; }
report() {  # name, nanoseconds, messages
  awk -v name="$1" -v ns="$2" -v n="$3" \
    'BEGIN { printf "%-12s %8d messages  %10.1f us per message\n", name, n, ns / n / 1000 }'
}

start=$(now)
"$msgbase" list "$area" > /dev/null
report "list" $(($(now) - start)) "$messages"

start=$(now)
"$msgbase" list "$area" --json > /dev/null
report "list --json" $(($(now) - start)) "$messages"

# The whole area copied into a Hudson board, which is committed to disk once, at the end.
mkdir "$work/hudson"
"$msgbase" create "H001$work/hudson"
start=$(now)
"$msgbase" copy "$area" "H001$work/hudson" > /dev/null
report "copy Hudson" $(($(now) - start)) "$messages"

# One process per message, as a script reading the area would run it.
start=$(now)
for n in $(seq 1 "$messages"); do
  "$msgbase" read "$area" "$n" > /dev/null
done
report "read" $(($(now) - start)) "$messages"
