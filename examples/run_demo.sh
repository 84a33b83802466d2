#!/usr/bin/env bash
# Runs hnote as a sysop would, on a fresh copy of the example BBS directory,
# posting into an area of every format there (*.MSG, Squish, JAM, Ezycom, Hudson),
# and shows what it did with msgbase.
# Usage: run_demo.sh path/to/hnote [path/to/msgbase]
set -euo pipefail

hnote=$(realpath "${1:?usage: run_demo.sh path/to/hnote [path/to/msgbase]}")
msgbase=$(realpath "${2:-$(dirname "$hnote")/../tool/msgbase}")
here=$(cd "$(dirname "$0")" && pwd)
bbs=$(mktemp -d "${TMPDIR:-/tmp}/hnote-demo-XXXXXX")
cp "$here/RA.LOG" "$here/Hnote.Msg" "$bbs/"
mkdir "$bbs/netmail"
cd "$bbs"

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
first=$(ls netmail | sort -n | head -n 1)
first=${first%%.*}
echo
echo "== \$ msgbase list F$bbs/netmail"
"$msgbase" list "F$bbs/netmail"
echo
echo "== \$ msgbase read F$bbs/netmail $first --kludges"
"$msgbase" read "F$bbs/netmail" "$first" --kludges

# The same run into a Squish area, from a directory of its own so that its run stamp
# (HNOTE.DAT) starts afresh and the same calls are posted again.
mkdir "$bbs/squish"
cp "$here/Hnote.Msg" "$bbs/squish/"
echo
echo "== \$ msgbase create S$bbs/squish/echo"
"$msgbase" create "S$bbs/squish/echo"
echo "== \$ RA=$bbs hnote S$bbs/squish/echo"
(cd "$bbs/squish" && RA="$bbs" "$hnote" "S$bbs/squish/echo") || status=$?
ls -l "$bbs/squish"
echo
echo "== \$ msgbase list S$bbs/squish/echo"
"$msgbase" list "S$bbs/squish/echo"
echo
echo "== \$ msgbase check S$bbs/squish/echo"
"$msgbase" check "S$bbs/squish/echo"

# And into a JAM area, again from a directory of its own with a fresh run stamp.
mkdir "$bbs/jam"
cp "$here/Hnote.Msg" "$bbs/jam/"
echo
echo "== \$ msgbase create J$bbs/jam/general"
"$msgbase" create "J$bbs/jam/general"
echo "== \$ RA=$bbs hnote J$bbs/jam/general"
(cd "$bbs/jam" && RA="$bbs" "$hnote" "J$bbs/jam/general") || status=$?
ls -l "$bbs/jam"
echo
echo "== \$ msgbase list J$bbs/jam/general"
"$msgbase" list "J$bbs/jam/general"
echo
echo "== \$ msgbase read J$bbs/jam/general 1 --kludges"
"$msgbase" read "J$bbs/jam/general" 1 --kludges
echo
echo "== \$ msgbase check J$bbs/jam/general"
"$msgbase" check "J$bbs/jam/general"

# And into area 1 of an Ezycom base, from a directory of its own with a fresh run stamp.
mkdir -p "$bbs/ezycom/base/area1"
cp "$here/Hnote.Msg" "$bbs/ezycom/"
echo
echo "== \$ RA=$bbs hnote E0001$bbs/ezycom/base"
(cd "$bbs/ezycom" && RA="$bbs" "$hnote" "E0001$bbs/ezycom/base") || status=$?
ls -l "$bbs/ezycom/base" "$bbs/ezycom/base/area1"
echo
echo "== \$ msgbase list E0001$bbs/ezycom/base"
"$msgbase" list "E0001$bbs/ezycom/base"
echo
echo "== \$ msgbase check E0001$bbs/ezycom/base"
"$msgbase" check "E0001$bbs/ezycom/base"

# And into board 1 of a Hudson base, from a directory of its own with a fresh run stamp.
mkdir -p "$bbs/hudson/base"
cp "$here/Hnote.Msg" "$bbs/hudson/"
echo
echo "== \$ RA=$bbs hnote H001$bbs/hudson/base"
(cd "$bbs/hudson" && RA="$bbs" "$hnote" "H001$bbs/hudson/base") || status=$?
ls -l "$bbs/hudson/base"
echo
echo "== \$ msgbase list H001$bbs/hudson/base"
"$msgbase" list "H001$bbs/hudson/base"
echo
echo "== \$ msgbase check H001$bbs/hudson/base"
"$msgbase" check "H001$bbs/hudson/base"

# The five areas by name, for the tool's @NAME and for serving them to newsreaders.
cat > "$bbs/areas.toml" <<EOF
[defaults]
address = "2:5020/1.4"
origin = "Hangnote demo"
post = ["*"]

[[area]]
name = "demo.netmail"
id = "F$bbs/netmail"
kind = "net"
description = "Notices in *.MSG netmail"

[[area]]
name = "demo.squish"
id = "S$bbs/squish/echo"
description = "Notices in a Squish echo area"

[[area]]
name = "demo.jam"
id = "J$bbs/jam/general"
description = "Notices in a JAM echo area"

[[area]]
name = "demo.ezycom"
id = "E0001$bbs/ezycom/base"
kind = "local"
description = "Notices in Ezycom area 1"

[[area]]
name = "demo.hudson"
id = "H001$bbs/hudson/base"
kind = "local"
description = "Notices in Hudson board 1"
EOF
echo
echo "== \$ msgbase areas --areas $bbs/areas.toml"
"$msgbase" areas --areas "$bbs/areas.toml"
echo
echo "To read them with a newsreader: msgbase serve --areas $bbs/areas.toml"
echo "then, in another terminal: tin -r -g 127.0.0.1 -p 1119"
exit "$status"
