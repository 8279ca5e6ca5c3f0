#!/usr/bin/env bash
# Measures, for one pair of programs, what an attacker who forges UDP source
# addresses gets from the list: forged entries listed by forged answers, an
# entry rewritten by a spoofed announcement, how long a real server waits
# through a storm of forged announcements, the bytes the game server sends
# back per byte forged "from" the metaserver's host, and whether a listed
# server stays listed through a minute of such datagrams. One line per figure
# (about three minutes). Runs as root (or where user namespaces are allowed),
# in a network namespace of its own: nothing leaves the machine.
# Usage: scripts/forgery-figures.sh TESSARIN-META TESSARIND [--meta-setting KEY=VALUE]...
# (--meta-setting adds a line to the metaserver's configuration, for settings
# that only some versions know.)
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
meta=$(realpath "$1")
tessarind=$(realpath "$2")
shift 2
exec /usr/bin/python3 "$here/tests/meta/forgery_test.py" "$meta" "$tessarind" --figures "$@"
