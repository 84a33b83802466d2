# Sourced by the scripts that time the msgbase program on a *.MSG area.

# Prints the program to time: the one given, or else a Release build made in
# ROOT/build/bench-tool (its log is shown only when the build fails).
#   msgbase_program ROOT [MSGBASE]
msgbase_program() {
  local root=$1 given=${2:-} log
  if [[ -n $given ]]; then
    echo "$given"
    return
  fi
  log=$(mktemp)
  { cmake -S "$root" -B "$root/build/bench-tool" -DCMAKE_BUILD_TYPE=Release \
          -DHNOTE_TESTS=OFF -DHNOTE_BENCH=OFF &&
    cmake --build "$root/build/bench-tool" --target msgbase_cli -j2; } > "$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  rm -f "$log"
  echo "$root/build/bench-tool/tool/msgbase"
}

# Creates the areas SEED and AREA (ids) and fills AREA with COUNT messages (a multiple
# of 100): one hundred different messages posted into SEED, then copies of them, so
# that it takes one process per hundred messages rather than one per message.
#   fill_area MSGBASE SEED AREA COUNT
fill_area() {
  local msgbase=$1 seed=$2 area=$3 count=$4 i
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
}
