#!/usr/bin/env bash
# Plays the bot's neighbouring levels against each other (1 against 2, 2
# against 3, ...) on private servers with fast settings and prints, for each
# pair, how often the stronger level won, with a 95 % Wilson interval. A level
# holds its place when the interval's lower end lies above 50 %.
#
# Not part of ctest or CI: games run in real time, so this takes minutes.
# Every pair plays on SERVERS servers at once, each on its own port; in half
# of them the stronger bot takes seat 0, in the other half seat 1.
#
#   scripts/bot-ladder.sh [BUILD_DIR] [GAMES_PER_PAIR] [SERVERS_PER_PAIR] [PAIRS]
#   scripts/bot-ladder.sh build 200 8          # all four pairs at once
#   scripts/bot-ladder.sh build 40 4 "1 2"     # only the pairs 1-2 and 2-3
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
games="${2:-200}"
servers="${3:-8}"
pairs="${4:-1 2 3 4}"
if [ $((servers % 2)) -ne 0 ] || [ "$servers" -lt 2 ]; then
  echo "bot-ladder: SERVERS_PER_PAIR must be even, so that seats alternate" >&2
  exit 2
fi
for tool in tessarind tessarin-bot; do
  [ -x "$build/$tool" ] || { echo "bot-ladder: $build/$tool is missing; build it first" >&2; exit 2; }
done
per_server=$(( (games + servers - 1) / servers ))
work="$(mktemp -d /tmp/tessarin-ladder-XXXXXX)"

# shellcheck source=scripts/fast-games.sh
source scripts/fast-games.sh

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_all INT TERM EXIT

# One server and its two bots; `first` connects first and takes seat 0.
play_on_one_server() {
  local name="$1" first_level="$2" second_level="$3"
  local port
  port="$(free_udp_port)"
  write_fast_conf "$work/$name.conf" "$port"
  "$build/tessarind" "$work/$name.conf" >"$work/$name.server.log" 2>&1 &
  local server=$!
  pids+=("$server")
  sleep 0.3
  "$build/tessarin-bot" --port "$port" --nick "L$first_level" --level "$first_level" --rematch \
    --games "$per_server" >"$work/$name.L$first_level.log" 2>&1 &
  local a=$!
  pids+=("$a")
  sleep 0.3
  "$build/tessarin-bot" --port "$port" --nick "L$second_level" --level "$second_level" --rematch \
    --games "$per_server" >"$work/$name.L$second_level.log" 2>&1 &
  local b=$!
  pids+=("$b")
}

started=$(date +%s)
for low in $pairs; do
  high=$((low + 1))
  for ((s = 0; s < servers; s++)); do
    if [ $((s % 2)) -eq 0 ]; then
      play_on_one_server "pair$low-$high.s$s" "$high" "$low"
    else
      play_on_one_server "pair$low-$high.s$s" "$low" "$high"
    fi
  done
done
echo "bot-ladder: $servers servers per pair, $per_server games each; logs in $work" >&2
# Wait for the bots (every third PID is a server).
for ((i = 0; i < ${#pids[@]}; i++)); do
  if [ $((i % 3)) -ne 0 ]; then wait "${pids[$i]}" || true; fi
done
stop_all
trap - INT TERM EXIT
elapsed=$(( $(date +%s) - started ))

python3 - "$work" "$elapsed" $pairs <<'PY'
import glob, math, os, re, sys

work, elapsed, pairs = sys.argv[1], int(sys.argv[2]), [int(p) for p in sys.argv[3:]]

def wilson(k, n, z=1.96):
    if n == 0:
        return 0.0, 1.0
    p = k / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return centre - half, centre + half

game = re.compile(r"^L(\d): game \d+ (won|lost), .* (\d+)\.(\d+) s$")
seat = re.compile(r"^L(\d): I am player ([01])$")
print("| levels | games | stronger won | as player 0 | as player 1 | rate | 95 % interval | mean game |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
failed = False
for low in pairs:
    high = low + 1
    played = won = 0
    by_seat = {0: [0, 0], 1: [0, 0]}
    seconds = 0.0
    for log in sorted(glob.glob(os.path.join(work, f"pair{low}-{high}.s*.L{high}.log"))):
        player = None
        with open(log) as f:
            for line in f:
                m = seat.match(line.strip())
                if m and player is None:
                    player = int(m.group(2))
                m = game.match(line.strip())
                if m:
                    played += 1
                    w = m.group(2) == "won"
                    won += w
                    seconds += int(m.group(3)) + int(m.group(4)) / 1000
                    if player is not None:
                        by_seat[player][0] += w
                        by_seat[player][1] += 1
    lowend, highend = wilson(won, played)
    failed |= lowend <= 0.5
    rate = 100 * won / played if played else 0
    mean = seconds / played if played else 0
    print(f"| {high} against {low} | {played} | {won} | {by_seat[0][0]} of {by_seat[0][1]} "
          f"| {by_seat[1][0]} of {by_seat[1][1]} | {rate:.1f} % | {100 * lowend:.1f} to {100 * highend:.1f} % "
          f"| {mean:.1f} s |")
print()
print(f"{elapsed} s wall time; {'every level beats the one below' if not failed else 'NOT every level beats the one below'}"
      " (lower end of the interval above 50 %)")
sys.exit(1 if failed else 0)
PY
