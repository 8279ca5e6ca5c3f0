#!/usr/bin/env bash
# Plays GAMES bot games on fast settings on a private server and reports how
# many each seat won, with a 95 % (Wilson) interval. Not part of ctest: it
# takes minutes. Usage: tests/tools/seat_balance.sh BUILD_DIR [GAMES]
set -euo pipefail
build="${1:?usage: seat_balance.sh BUILD_DIR [GAMES]}"
games="${2:-200}"
work="$(mktemp -d /tmp/tessarin-seats-XXXXXX)"
port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/fast.conf" <<CONF
port=$port
gametime=1
droptime=1
shoottime=4
newblocktime=20
timeout=3000
noshoottime=500
pingtimerate=50
timeupdaterate=50
CONF
"$build/tessarind" "$work/fast.conf" >"$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
"$build/tessarin-bot" --port "$port" --nick first --rematch --games "$games" >"$work/first.log" 2>&1 &
first=$!
sleep 0.5  # the first to connect takes seat 0
"$build/tessarin-bot" --port "$port" --nick second --rematch --games "$games" >"$work/second.log" 2>&1 &
second=$!
wait "$first" "$second"
seat="$(sed -n 's/^first: I am player \([01]\)$/\1/p' "$work/first.log" | head -1)"
played="$(grep -c '^first: game [0-9]* ' "$work/first.log")"
firstWon="$(grep -c '^first: game [0-9]* won' "$work/first.log")"
if [ "$seat" = 0 ]; then zeroWon=$firstWon; else zeroWon=$((played - firstWon)); fi
python3 - "$played" "$zeroWon" <<'PY'
import math, sys
n, k = int(sys.argv[1]), int(sys.argv[2])
def wilson(k, n, z=1.96):
    p = k / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return centre - half, centre + half
for seat, wins in ((0, k), (1, n - k)):
    low, high = wilson(wins, n)
    print(f"seat {seat}: won {wins} of {n} = {100 * wins / n:.1f} % (95 % interval {100 * low:.1f} to {100 * high:.1f} %)")
PY
echo "logs in $work"
