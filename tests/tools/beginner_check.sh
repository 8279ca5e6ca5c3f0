#!/usr/bin/env bash
# A beginner against the weakest bot: tessarin-play in a private tmux, where
# the "player" presses Space (shoot) once a second and never moves or turns a
# piece, plays GAMES fast games against tessarin-bot --level LEVEL. The
# weakest level is right when such a player wins some games but not all:
# at least 3 and at most 8 of 10.
#
# Not part of ctest: the games run in real time (a few minutes).
#   tests/tools/beginner_check.sh [BUILD_DIR] [GAMES] [LEVEL] [LOWEST] [HIGHEST]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
games="${2:-10}"
level="${3:-1}"
lowest="${4:-3}"
highest="${5:-8}"
for tool in tessarind tessarin-bot tessarin-play; do
  [ -x "$build/$tool" ] || { echo "beginner_check: $build/$tool is missing; build it first" >&2; exit 2; }
done
command -v tmux >/dev/null || { echo "beginner_check: needs tmux" >&2; exit 2; }
# shellcheck source=scripts/fast-games.sh
source scripts/fast-games.sh

work="$(mktemp -d /tmp/tessarin-beginner-XXXXXX)"
port="$(free_udp_port)"
write_fast_conf "$work/server.conf" "$port"
tmux_cmd=(tmux -S "$work/tmux.sock")
server=""
bot=""
cleanup() {
  "${tmux_cmd[@]}" kill-server 2>/dev/null || true
  [ -n "$bot" ] && kill "$bot" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
}
trap cleanup INT TERM EXIT

"$build/tessarind" "$work/server.conf" >"$work/server.log" 2>&1 &
server=$!
sleep 0.3
# The beginner comes first and so sits at player 0 here.
"${tmux_cmd[@]}" new-session -d -x 100 -y 40 \
  "env LANG=C.UTF-8 TERM=xterm-256color $build/tessarin-play --port $port --nick beginner 2>$work/play.err"
sleep 0.5
"$build/tessarin-bot" --port "$port" --nick bot --level "$level" --rematch --games "$games" >"$work/bot.log" 2>&1 &
bot=$!

# One key a second: Space shoots the held piece; n agrees to the next game
# once one is decided (the bot asks for one after every result).
deadline=$(( $(date +%s) + games * 200 ))
while kill -0 "$bot" 2>/dev/null; do
  if [ "$(date +%s)" -gt "$deadline" ]; then
    echo "beginner_check: the games took too long; logs in $work" >&2
    exit 1
  fi
  "${tmux_cmd[@]}" send-keys -t 0 Space
  sleep 0.5
  "${tmux_cmd[@]}" send-keys -t 0 n
  sleep 0.5
done
wait "$bot" || true

played="$(grep -c '^bot: game [0-9]* ' "$work/bot.log" || true)"
botWon="$(grep -c '^bot: game [0-9]* won' "$work/bot.log" || true)"
beginnerWon=$((played - botWon))
echo "beginner (one shot a second, no moves) against level $level: won $beginnerWon of $played fast games"
grep '^bot: game ' "$work/bot.log" | sed 's/^bot: /  bot /'
echo "logs in $work"
if [ "$played" -ne "$games" ] || [ "$beginnerWon" -lt "$lowest" ] || [ "$beginnerWon" -gt "$highest" ]; then
  echo "beginner_check: FAILED (wanted $lowest to $highest wins of $games)" >&2
  exit 1
fi
echo "beginner_check: passed ($lowest to $highest wins wanted)"
