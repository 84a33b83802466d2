#!/usr/bin/env bash
# Times hnote scanning a large RA.LOG against `grep -c "Lost carrier"` on the same file,
# as whole-process wall times, on two shapes of log:
#   day-header:  one date header a day, calls of 3 to 5 lines, every seventh call a lost
#                carrier, every thirteenth a login abort;
#   call-header: a date header before every call, as a BBS writes one per session:
#                8 lines a call, every tenth call a lost carrier.
#
# Run with the path of a Release hnote:
#   cmake --preset release && cmake --build --preset release
#   bash bench/log_scan_bench.sh build/release/notifier/hnote [LINES] [RUNS]
#
# Each log has about LINES lines (1,000,000 by default), all dated 1996, while HNOTE.DAT
# carries today's date: no event qualifies, so the run measures the scan alone (the
# area is never opened). Each program runs RUNS times (7 by default), taking turns with
# the other, after one run to warm the page cache; the best time counts.
set -euo pipefail

hnote=${1:?usage: log_scan_bench.sh PATH_TO_RELEASE_HNOTE [LINES] [RUNS]}
lines=${2:-1000000}
runs=${3:-7}
hnote=$(cd "$(dirname "$hnote")" && pwd)/$(basename "$hnote")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_day_header_log() {
  awk -v total="$lines" 'BEGIN {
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
  }'
}

# Forty calls a day, each under its own header.
make_call_header_log() {
  awk -v total="$lines" 'BEGIN {
    split("Mon Tue Wed Thu Fri Sat Sun", wd, " ");
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mo, " ");
    n = 0; call = 0;
    while (n < total) {
      day = int(call / 40); c = call % 40; call++;
      h = int(c / 2); m = (c * 7) % 60;
      printf "----------  %s %02d %s 96, RemoteAccess 2.62\r\n", wd[day % 7 + 1], day % 28 + 1, mo[int(day / 28) % 12 + 1];
      printf "+ %02d:%02d:10  Caller Number%d on-line at 28800 bps\r\n", h, m, call;
      printf ": %02d:%02d:20  Security level 20, time left 60 minutes\r\n", h, m;
      printf "# %02d:%02d:30  Read message board %d, menu choice %d\r\n", h, m, call % 50, call % 9;
      printf "# %02d:%02d:35  Downloaded FILE%04d.ZIP, %d bytes\r\n", h, m, call % 9999, call % 90000;
      printf "# %02d:%02d:40  Entered message to All, board %d\r\n", h, m, call % 50;
      printf ": %02d:%02d:50  Paged the sysop, no answer\r\n", h, m;
      if (call % 10 == 0) printf "! %02d:%02d:55  Lost carrier\r\n", h, m;
      else printf ": %02d:%02d:55  Logged off after %d minutes\r\n", h, m, call % 60;
      n += 8;
    }
  }'
}

# The clock is read without starting a process (EPOCHREALTIME, in microseconds), so
# that a timing holds the command alone and not the cost of a clock program.
now() { clock=${EPOCHREALTIME//[!0-9]/}; }

# Prints the best wall time in microseconds of each of the two commands, given as two
# strings to eval. Output goes to a file: GNU grep stops at the first match when it
# writes to /dev/null.
best_pair() {
  local first=$1 second=$2 best1=0 best2=0 start t
  eval "$first" > out.txt 2>&1 || true
  eval "$second" > out.txt 2>&1 || true
  for ((i = 0; i < runs; i++)); do
    now; start=$clock; eval "$first" > out.txt 2>&1 || true; now
    t=$((clock - start)); if [ "$best1" -eq 0 ] || [ "$t" -lt "$best1" ]; then best1=$t; fi
    now; start=$clock; eval "$second" > out.txt 2>&1 || true; now
    t=$((clock - start)); if [ "$best2" -eq 0 ] || [ "$t" -lt "$best2" ]; then best2=$t; fi
  done
  echo "$best1 $best2"
}

cd "$work"
: > HNOTE.DAT  # stamped now: nothing dated 1996 qualifies

printf '%-12s %9s %9s %9s %7s\n' shape lines "grep ms" "hnote ms" ratio
for shape in day-header call-header; do
  "make_${shape//-/_}_log" > RA.LOG
  read -r grep_us hnote_us < <(best_pair 'grep -c "Lost carrier" RA.LOG' \
                                         'RA="$work" "$hnote" "FC:\\Mail"')
  # The run must have scanned the log, not stopped early.
  grep -q "Hangnote v1.0" out.txt || { echo "hnote did not run:"; cat out.txt; exit 1; }
  awk -v s="$shape" -v l="$(wc -l < RA.LOG)" -v g="$grep_us" -v h="$hnote_us" 'BEGIN {
    printf "%-12s %9d %9.1f %9.1f %7.2f\n", s, l, g / 1e3, h / 1e3, h / g
  }'
done
