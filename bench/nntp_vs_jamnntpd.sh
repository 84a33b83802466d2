#!/usr/bin/env bash
# Times `msgbase serve` as a newsreader uses it: over one connection, XOVER of every
# article of a 10,000-message area, then ARTICLE of each, one after another; for an
# area of each of the five formats, and against jamnntpd (Debian's JAM news server,
# where installed) on the same JAM area, as a ratio per article. Then the memory of
# the server with 100 idle clients. It measures; it checks nothing.
#
#   bench/nntp_vs_jamnntpd.sh [MSGBASE]
#
# MSGBASE is the program to time; without it a Release build is made in build/bench-tool.
# COUNT (a multiple of 100, default 10000) sets the size of the areas, RUNS (default 5)
# the number of rounds (the median counts), IDLE (default 100) the idle clients.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${COUNT:-10000}
runs=${RUNS:-5}
idle=${IDLE:-100}
. "$root/bench/tool_area.sh"
msgbase=$(msgbase_program "$root" "${1:-}")
client="$root/bench/nntp_client.py"

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LC_ALL=C

# The seed boards of Hudson and Ezycom live in bases of their own: a base's boards
# share its files and numbers.
mkdir "$work/hseed" "$work/hudson" "$work/eseed" "$work/ezycom"
fill_area "$msgbase" "J$work/jseed" "J$work/jam" "$count" > /dev/null
fill_area "$msgbase" "S$work/sseed" "S$work/squish" "$count" > /dev/null
fill_area "$msgbase" "F$work/fseed" "F$work/msg" "$count" > /dev/null
fill_area "$msgbase" "H001$work/hseed" "H001$work/hudson" "$count" > /dev/null
fill_area "$msgbase" "E0001$work/eseed" "E0001$work/ezycom" "$count" > /dev/null

groups=(bench.jam bench.squish bench.msg bench.hudson bench.ezycom)
ids=("J$work/jam" "S$work/squish" "F$work/msg" "H001$work/hudson" "E0001$work/ezycom")
{
  printf '[server]\nmax_connections = %d\n\n' $((idle + 10))
  for i in "${!groups[@]}"; do
    printf '[[area]]\nname = "%s"\nid = "%s"\n\n' "${groups[$i]}" "${ids[$i]}"
  done
} > "$work/areas.toml"

# A free port on the loopback: the kernel picks one.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  local i
  for i in $(seq 1 100); do
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
      "$1" 2> /dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

port=$(free_port)
"$msgbase" serve --areas "$work/areas.toml" --listen "127.0.0.1:$port" 2> "$work/serve.log" &
server=$!
pids+=("$server")
wait_for_port "$port"

jam_port=
if command -v jamnntpd > /dev/null; then
  jam_port=$(free_port)
  mkdir "$work/jamnntpd"
  printf 'bench.jam A 2:250/102 %s\n' "$work/jam" > "$work/jamnntpd/groups"
  printf '127.0.0.1 * *\n' > "$work/jamnntpd/allow"
  : > "$work/jamnntpd/users"
  cp /etc/jamnntpd.xlat "$work/jamnntpd/xlat"
  (cd "$work/jamnntpd" &&
    exec jamnntpd -p "$jam_port" -max $((idle + 10)) -g groups -a allow -u users -x xlat \
      -l log > /dev/null 2>&1) &
  jamnntpd_pid=$!
  pids+=("$jamnntpd_pid")
  wait_for_port "$jam_port"
fi

# One round: "xover SECONDS LINES" and "article SECONDS COUNT BYTES" per server, the
# ARTICLE commands one at a time (as most newsreaders send them) and 100 ahead of the
# replies (what the server itself takes, without a round trip per article).
declare -A xover=() article=() ahead=() served=()
round() {  # name port group [limit of the one-at-a-time articles]
  local out
  out=$(python3 "$client" fetch 127.0.0.1 "$2" "$3" 1 ${4:+"$4"})
  xover[$1]+="$(awk '$1 == "xover" { print $2 / $3 * 1e6 }' <<< "$out") "
  article[$1]+="$(awk '$1 == "article" { print $2 / $3 * 1e6 }' <<< "$out") "
  out=$(python3 "$client" fetch 127.0.0.1 "$2" "$3" 100)
  ahead[$1]+="$(awk '$1 == "article" { print $2 / $3 * 1e6 }' <<< "$out") "
  served[$1]=$(awk '$1 == "article" { print $3 }' <<< "$out")
  echo "round: $1 xover ${xover[$1]}| one at a time ${article[$1]}| ahead ${ahead[$1]}(us per article)"
}
median() { tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# jamnntpd answers an article in several small writes, and the second waits for the
# client's delayed acknowledgement (some 40 ms): one at a time it is timed on the first
# 200 articles only.
for _ in $(seq 1 "$runs"); do
  for g in "${groups[@]}"; do round "$g" "$port" "$g"; done
  if [[ -n $jam_port ]]; then round jamnntpd "$jam_port" bench.jam 200; fi
done

printf '%-10s %9s %14s %16s %20s\n' "server" "articles" "XOVER us/art" "ARTICLE us/art" \
  "100 ahead us/art"
names=("${groups[@]}")
if [[ -n $jam_port ]]; then names+=(jamnntpd); fi
for n in "${names[@]}"; do
  printf '%-10s %9d %14.2f %16.1f %20.1f\n' "${n#bench.}" "${served[$n]}" \
    "$(median "${xover[$n]}")" "$(median "${article[$n]}")" "$(median "${ahead[$n]}")"
done
if [[ -n $jam_port ]]; then
  awk -v ox="$(median "${xover[bench.jam]}")" -v jx="$(median "${xover[jamnntpd]}")" \
      -v oa="$(median "${article[bench.jam]}")" -v ja="$(median "${article[jamnntpd]}")" \
      -v op="$(median "${ahead[bench.jam]}")" -v jp="$(median "${ahead[jamnntpd]}")" \
      'BEGIN { printf "JAM, msgbase serve / jamnntpd per article: XOVER %.2f, ARTICLE %.3f, 100 ahead %.2f\n", ox / jx, oa / ja, op / jp }'
  echo "(jamnntpd served ${served[jamnntpd]} of the $count messages of the same area)"
fi

# Memory: the resident set of the server alone, then with idle clients connected.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# jamnntpd may run a process per client: the proportional shares of it and its children.
pss_kib_tree() {
  local pid sum=0 v
  for pid in "$1" $(pgrep -P "$1" || true); do
    v=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2> /dev/null || true)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
hold_idle() {  # port, then a command to run while the clients are connected
  local port=$1
  shift
  coproc IDLE_CLIENTS { python3 "$client" idle 127.0.0.1 "$port" "$idle"; }
  read -r _ <&"${IDLE_CLIENTS[0]}"
  "$@"
  echo done >&"${IDLE_CLIENTS[1]}"
  wait "$IDLE_CLIENTS_PID" 2> /dev/null || true
}
before=$(rss_kib "$server")
hold_idle "$port" eval 'during=$(rss_kib "$server")'
printf 'msgbase serve: %d KiB resident alone, %d KiB with %d idle clients (%.1f KiB each)\n' \
  "$before" "$during" "$idle" "$(awk -v a="$before" -v b="$during" -v n="$idle" 'BEGIN { print (b - a) / n }')"
if [[ -n $jam_port ]]; then
  jbefore=$(pss_kib_tree "$jamnntpd_pid")
  hold_idle "$jam_port" eval 'jduring=$(pss_kib_tree "$jamnntpd_pid")'
  printf 'jamnntpd: %d KiB alone, %d KiB with %d idle clients (proportional shares of all its processes)\n' \
    "$jbefore" "$jduring" "$idle"
fi
