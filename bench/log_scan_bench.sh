#!/usr/bin/env bash
# Times hnote scanning a large RA.LOG against `grep -c "Lost carrier"` on the same file,
# as whole-process wall times.
#
# Run with the path of a Release hnote:
#   cmake --workflow --preset ... (or: cmake --preset release && cmake --build build/release -j2)
#   bash bench/log_scan_bench.sh build/release/notifier/hnote [lines]
#
# The log has about 1,000,000 lines (several hundred thousand calls, some ended by a
# lost carrier), all dated 1996, while HNOTE.DAT carries today's date: no event
# qualifies, so the run measures the scan alone.
set -euo pipefail

hnote=${1:?usage: log_scan_bench.sh PATH_TO_RELEASE_HNOTE [LINES]}
lines=${2:-1000000}
hnote=$(cd "$(dirname "$hnote")" && pwd)/$(basename "$hnote")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One section per day; calls of 3 to 5 lines; every seventh call a lost carrier, every
# thirteenth a login abort.
awk -v total="$lines" 'BEGIN {
  srand(1996);
  split("Mon Tue Wed Thu Fri Sat Sun", wd, " ");
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mo, " ");
  n = 0; day = 0; call = 0;
  while (n < total) {
    printf "----------  %s %02d %s 96, RemoteAccess 2.62\r\n", wd[day % 7 + 1], day % 28 + 1, mo[int(day / 28) % 12 + 1]; n++;
    for (c = 0; c < 40 && n < total; c++) {
      call++;
      h = int(c / 2); m = (c * 7) % 60;
      printf "+ %02d:%02d:10  Caller Number%d on-line at 28800 bps\r\n", h, m, call; n++;
      if (call % 13 == 0) { printf ": %02d:%02d:20  Did not enter a full name\r\n", h, m; n++; continue; }
      printf ": %02d:%02d:20  Security level 20, time left 60 minutes\r\n", h, m; n++;
      printf "# %02d:%02d:40  Read message board %d, menu choice %d\r\n", h, m, call % 50, call % 9; n++;
      if (call % 7 == 0) { printf "! %02d:%02d:55  Lost carrier\r\n", h, m; n++; }
      else { printf ": %02d:%02d:55  Logged off after %d minutes\r\n", h, m, call % 60; n++; }
    }
    day++;
  }
}' > "$work/RA.LOG"

cd "$work"
: > HNOTE.DAT  # stamped now: nothing dated 1996 qualifies

# Best of five runs each, after one run to warm the page cache. Output goes to a file:
# GNU grep stops at the first match when it writes to /dev/null.
best() {
  local best_ns=0 start end t
  "$@" > out.txt 2>&1 || true
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" > out.txt 2>&1 || true
    end=$(date +%s%N)
    t=$((end - start))
    if [ "$best_ns" -eq 0 ] || [ "$t" -lt "$best_ns" ]; then best_ns=$t; fi
  done
  echo "$best_ns"
}

grep_ns=$(best grep -c "Lost carrier" RA.LOG)
hnote_ns=$(best env RA="$work" "$hnote" "FC:\\Mail")

echo "log: $(wc -l < RA.LOG) lines, $(wc -c < RA.LOG) bytes"
awk -v g="$grep_ns" -v h="$hnote_ns" 'BEGIN {
  printf "grep -c: %.1f ms\nhnote:   %.1f ms\nratio:   %.2f\n", g / 1e6, h / 1e6, h / g
}'
