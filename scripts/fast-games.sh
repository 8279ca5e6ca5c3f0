# Shared by scripts/bot-ladder.sh and tests/tools/beginner_check.sh (sourced,
# not run): the fast settings their games are played with, and a free port.

# Writes a server configuration for short games to FILE, listening on PORT:
# one-minute games, pieces crossing at twice the shipped speed, the clock
# racing after ten seconds without a shot.
write_fast_conf() {
  local file="$1" port="$2"
  cat >"$file" <<CONF
port=$port
followers=0
gametime=1
droptime=20
shoottime=80
newblocktime=175
noshoottime=1000
timeout=3000
pingtimerate=100
timeupdaterate=100
CONF
}

# A UDP port on 127.0.0.1 that was free a moment ago.
free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
