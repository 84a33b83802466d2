#!/usr/bin/env bash
# Runs hnote as a sysop would, on a fresh copy of the example BBS directory,
# posting into a *.MSG area there, and shows what it did.
# Usage: run_demo.sh path/to/hnote
set -euo pipefail

hnote=$(realpath "${1:?usage: run_demo.sh path/to/hnote}")
here=$(cd "$(dirname "$0")" && pwd)
bbs=$(mktemp -d "${TMPDIR:-/tmp}/hnote-demo-XXXXXX")
cp "$here/RA.LOG" "$here/Hnote.Msg" "$bbs/"
mkdir "$bbs/netmail"
cd "$bbs"

# A header field: bytes from an offset, up to the first NUL.
field() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr '\0' '\n' | head -n 1; }

echo "== A fresh BBS directory: $bbs"
ls -p
echo
echo "== \$ RA=$bbs hnote F$bbs/netmail"
status=0
RA="$bbs" "$hnote" "F$bbs/netmail" || status=$?
echo
echo "== hnote ended with exit code $status; the area now holds:"
ls -l netmail
echo
echo "== HNOTE.LOG"
cat HNOTE.LOG
for msg in $(ls netmail | sort -n); do
  file="netmail/$msg"
  echo
  echo "== $file"
  echo "From:    $(field "$file" 0 36)"
  echo "To:      $(field "$file" 36 36)"
  echo "Subject: $(field "$file" 72 72)"
  echo "Date:    $(field "$file" 144 20)"
  printf 'Flags:   0x%04x (private 0x0001, local 0x0100)\n' \
    "$(od -An -tu2 -j186 -N2 "$file" | tr -d ' ')"
  echo "Text:"
  tail -c +191 "$file" | tr -d '\0' | tr '\r' '\n' | sed 's/\x01/^A/; s/^/  | /'
done
exit "$status"
