#!/usr/bin/env bash
# Times `msgbase list` and `msgbase read` over every message of a 10,000-message *.MSG
# area and prints the time per message. It measures; it checks nothing.
#
#   bench/msgbase_tool_bench.sh [MSGBASE]
#
# MSGBASE is the program to time; without it a Release build is made in build/bench-tool.
# COUNT (a multiple of 100, default 10000) sets the size of the area.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-10000}
msgbase=${1:-}
if [[ -z $msgbase ]]; then
  log=$(mktemp)
  { cmake -S "$root" -B "$root/build/bench-tool" -DCMAKE_BUILD_TYPE=Release \
          -DHNOTE_TESTS=OFF -DHNOTE_BENCH=OFF &&
    cmake --build "$root/build/bench-tool" --target msgbase_cli -j2; } > "$log" 2>&1 ||
    { cat "$log"; exit 1; }
  rm -f "$log"
  msgbase=$root/build/bench-tool/tool/msgbase
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed=F$work/seed
area=F$work/area
export LC_ALL=C

# One hundred different messages, then copies of them until the area is full: one
# process per hundred messages rather than one per message.
"$msgbase" create "$seed"
"$msgbase" create "$area"
for i in $(seq 1 100); do
  printf 'Message %d of the benchmark area.\n\001MSGID: 2:250/102 %08x\nA body line long enough to be wrapped once when it is shown at the usual width of seventy-nine.\nBye.\n' "$i" "$i" |
    "$msgbase" post "$seed" --from "Sender $i" --to "Recipient $i" --subject "Subject $i" \
      --date 03-07-95 --time 14:05 > /dev/null
done
for _ in $(seq 1 $((count / 100))); do
  "$msgbase" copy "$seed" "$area" > /dev/null
done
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

# One process per message, as a script reading the area would run it.
start=$(now)
for n in $(seq 1 "$messages"); do
  "$msgbase" read "$area" "$n" > /dev/null
done
report "read" $(($(now) - start)) "$messages"
