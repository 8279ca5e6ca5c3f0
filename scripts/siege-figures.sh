#!/usr/bin/env bash
# Measures, for one metaserver program at full size with the default caps,
# what an honest reader gets while 125 addresses (in 125 /24s) hold 16
# connections each, of one kind at a time (slow headers, idle keep-alive,
# event streams): its reads answered within 1 s from its own /24 and from
# inside an attacker's, and /metrics from loopback; then the kernel's send
# queue of 400 event streams that never read after 40 s, how long 20
# connections that pipeline 1,000 requests and never read stay open, and
# the processor and the honest answers under `ulimit -n 1024` with
# maxconnections 2000. One line per figure (some four minutes). Runs as root
# (or where user namespaces are allowed), in a network namespace of its own:
# nothing leaves the machine.
# Usage: scripts/siege-figures.sh TESSARIN-META
set -euo pipefail
if [ $# -lt 1 ]; then
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
exec /usr/bin/python3 "$here/tests/meta/siege_test.py" "$(realpath "$1")" --figures
