#!/usr/bin/env bash
# Builds everything, then runs a server with spectators allowed on a free
# local port, two bots playing each other game after game, and the terminal
# spectator showing it; or, with --play, one bot and you at the keyboard.
# Ctrl-C stops every process this script started.
#
#   bash scripts/demo.sh                 # draw the game in this terminal
#   bash scripts/demo.sh --plain         # one line per message instead
#   bash scripts/demo.sh --play          # play against the bot in this terminal
#   bash scripts/demo.sh --play --nick ann --no-color   # options for tessarin-play
set -euo pipefail
cd "$(dirname "$0")/.."

mode=watch
if [ "${1:-}" = "--play" ]; then
  mode=play
  shift
fi

bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target tessarind tessarin-bot tessarin-watch tessarin-play

work="$(mktemp -d /tmp/tessarin-demo-XXXXXX)"
pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  printf '\033[?25h'  # the cursor back, should the spectator not have restored it
  echo "demo stopped; logs in $work"
}
trap stop_all INT TERM EXIT

# A free UDP port on the loopback interface.
port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null || echo $((20000 + RANDOM % 20000)))"

if [ "$mode" = play ]; then
  # A person needs the shipped pace: a piece takes seconds to cross.
  pace="droptime=40
shoottime=160
newblocktime=350"
else
  pace="droptime=8
shoottime=40
newblocktime=100"
fi
cat > "$work/demo.conf" <<CONF
# Written by scripts/demo.sh: short, lively games with spectators allowed.
infoline=Tessarin demo
port=$port
followers=1
gametime=2
$pace
timeout=5000
CONF

./build/tessarind "$work/demo.conf" >"$work/server.log" 2>&1 &
pids+=($!)

if [ "$mode" = play ]; then
  # The weakest bot, one a newcomer can beat; it asks for a new game after
  # each result: press n to agree.
  ./build/tessarin-bot --port "$port" --nick robot --level 1 --rematch >"$work/robot.log" 2>&1 &
  pids+=($!)
  echo "server on 127.0.0.1 port $port; you play against robot"
  # In the foreground: the client needs this terminal's keys.
  ./build/tessarin-play --port "$port" --nick you "$@" || true
  exit 0
fi

./build/tessarin-bot --port "$port" --nick alice --rematch --wait-watcher >"$work/alice.log" 2>&1 &
pids+=($!)
./build/tessarin-bot --port "$port" --nick bob --rematch --wait-watcher >"$work/bob.log" 2>&1 &
pids+=($!)

echo "server on 127.0.0.1 port $port; press Ctrl-C to stop"
# The spectator runs in the foreground of this terminal; it keeps asking
# until both bots are in.
./build/tessarin-watch --port "$port" --nick watcher --retry 30 "$@" &
pids+=($!)
wait "${pids[-1]}" || true
