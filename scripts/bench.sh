#!/usr/bin/env bash
# Builds the Release server and the load generator, then measures the server
# on a free loopback port: idle CPU, PING and chat latency, answered PING
# rate, junk floods, frame pace and memory, each latency and rate also as a
# ratio to a raw UDP echo measured in the same run. About 5 minutes.
#
#   bash scripts/bench.sh
#   TESSARIN_BENCH_SERVER=/path/to/tessarind bash scripts/bench.sh   # another server binary
#   TESSARIN_BENCH_QUICK=1 bash scripts/bench.sh                     # short stages (about 1 minute)
#
# The table and a final "BENCH key=value ..." line go to standard output.
# Ctrl-C stops the generator, which stops the server it started.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTESSARIN_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target tessarind tessarin-load

server="${TESSARIN_BENCH_SERVER:-build-release/tessarind}"
if [ ! -x "$server" ]; then
  echo "no server binary at $server" >&2
  exit 2
fi
args=(--server "$server")
if [ -n "${TESSARIN_BENCH_QUICK:-}" ] && [ "${TESSARIN_BENCH_QUICK}" != "0" ]; then
  args+=(--quick)
fi

load_pid=""
stop_load() {
  trap - INT TERM
  if [ -n "$load_pid" ]; then
    kill -TERM "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
  exit 130
}
trap stop_load INT TERM

./build-release/tessarin-load "${args[@]}" &
load_pid=$!
status=0
wait "$load_pid" || status=$?
load_pid=""
exit "$status"
