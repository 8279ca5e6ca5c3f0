#!/usr/bin/env bash
# Builds everything, then runs a server with spectators allowed on a free
# local port, two bots playing each other game after game, and the terminal
# spectator showing it; or, with --play, one bot and you at the keyboard; or,
# with --web, a metaserver and two game servers listed on it (two bots that
# rematch on one, a bot waiting for you on the other), to watch and play in
# a browser. Ctrl-C stops every process this script started, each by its
# PID. TESSARIN_BUILD_DIR names a folder with the binaries already built
# (the tests use it), instead of ./build.
#
#   bash scripts/demo.sh                 # draw the game in this terminal
#   bash scripts/demo.sh --plain         # one line per message instead
#   bash scripts/demo.sh --play          # play against the bot in this terminal
#   bash scripts/demo.sh --play --nick ann --no-color   # options for tessarin-play
#   bash scripts/demo.sh --web           # the list page, to play and watch in a browser
set -euo pipefail
cd "$(dirname "$0")/.."

mode=watch
if [ "${1:-}" = "--play" ] || [ "${1:-}" = "--web" ]; then
  mode="${1#--}"
  shift
fi

if [ -n "${TESSARIN_BUILD_DIR:-}" ]; then
  bin="$TESSARIN_BUILD_DIR"
else
  bash scripts/deps.sh
  cmake -S . -B build >/dev/null
  cmake --build build -j"$(nproc)" --target tessarind tessarin-bot tessarin-watch tessarin-play tessarin-meta
  bin=./build
fi

work="$(mktemp -d /tmp/tessarin-demo-XXXXXX)"
pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid" 2>/dev/null || true; done
  printf '\033[?25h'  # the cursor back, should the spectator not have restored it
  echo "demo stopped; logs in $work"
}
trap stop_all INT TERM EXIT

# A free UDP port on the loopback interface.
free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null || echo $((20000 + RANDOM % 20000))
}

if [ "$mode" = web ]; then
  # The metaserver on ports of the system's choice, on this host only; it
  # says which it got.
  cat > "$work/meta.conf" <<CONF
# Written by scripts/demo.sh: a metaserver for this computer alone.
listen=127.0.0.1
port=0
httpport=0
pinginterval=1000
CONF
  "$bin"/tessarin-meta "$work/meta.conf" >"$work/meta.log" 2>&1 &
  pids+=($!)
  ports=""
  for _ in $(seq 100); do
    ports="$(sed -n 's/.*UDP port \([0-9]*\), TCP port \([0-9]*\).*/\1 \2/p' "$work/meta.log" | head -n 1)"
    [ -n "$ports" ] && break
    kill -0 "${pids[0]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$ports" ]; then
    echo "the metaserver did not start; see $work/meta.log" >&2
    exit 1
  fi
  read -r meta_udp meta_http <<<"$ports"
  export TESSARIN_METASERVER="127.0.0.1:$meta_udp"

  # game_server NAME DESCRIPTION PACE...: a server on a free port, announced
  # to the metaserver; its port in $game_port.
  game_server() {
    local name="$1" description="$2"
    shift 2
    game_port="$(free_port)"
    {
      echo "# Written by scripts/demo.sh."
      echo "infoline=$description"
      echo "port=$game_port"
      echo "contactmetaserver=1"
      echo "followers=1"
      echo "gametime=2"
      echo "timeout=5000"
      printf '%s\n' "$@"
    } > "$work/$name.conf"
    "$bin"/tessarind "$work/$name.conf" >"$work/$name.log" 2>&1 &
    pids+=($!)
  }
  # Two bots at a spectator's pace, each asking for a new game after each result.
  game_server bots "Demo: two bots, game after game" droptime=8 shoottime=40 newblocktime=100
  bots_port="$game_port"
  # The shipped pace, for a person, against the weakest bot.
  game_server waiting "Demo: a bot waits for you" droptime=40 shoottime=160 newblocktime=350
  waiting_port="$game_port"
  sleep 0.3  # the servers' ports open before the bots knock
  "$bin"/tessarin-bot --port "$bots_port" --nick alice --rematch >"$work/alice.log" 2>&1 &
  pids+=($!)
  "$bin"/tessarin-bot --port "$bots_port" --nick bob --rematch >"$work/bob.log" 2>&1 &
  pids+=($!)
  "$bin"/tessarin-bot --port "$waiting_port" --nick robot --level 1 --rematch >"$work/robot.log" 2>&1 &
  pids+=($!)
  printf '%s\n' "${pids[@]}" > "$work/pids"

  echo "Open http://127.0.0.1:$meta_http/ in a browser: Play now sits you down against the waiting bot."
  echo "game servers on 127.0.0.1 ports $bots_port (two bots) and $waiting_port (a bot waits); logs in $work"
  echo "press Ctrl-C to stop"
  # Until Ctrl-C (the trap stops everything) or the metaserver ends.
  wait "${pids[0]}" || true
  exit 0
fi

port="$(free_port)"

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

"$bin"/tessarind "$work/demo.conf" >"$work/server.log" 2>&1 &
pids+=($!)

if [ "$mode" = play ]; then
  # The weakest bot, one a newcomer can beat; it asks for a new game after
  # each result: press n to agree.
  "$bin"/tessarin-bot --port "$port" --nick robot --level 1 --rematch >"$work/robot.log" 2>&1 &
  pids+=($!)
  echo "server on 127.0.0.1 port $port; you play against robot"
  # In the foreground: the client needs this terminal's keys.
  "$bin"/tessarin-play --port "$port" --nick you "$@" || true
  exit 0
fi

"$bin"/tessarin-bot --port "$port" --nick alice --rematch --wait-watcher >"$work/alice.log" 2>&1 &
pids+=($!)
"$bin"/tessarin-bot --port "$port" --nick bob --rematch --wait-watcher >"$work/bob.log" 2>&1 &
pids+=($!)

echo "server on 127.0.0.1 port $port; press Ctrl-C to stop"
# The spectator runs in the foreground, with this terminal's keys and screen
# (a job started with & would get no terminal to read and would fall back to
# printing lines); it keeps asking until both bots are in.
"$bin"/tessarin-watch --port "$port" --nick watcher --retry 30 "$@" || true
