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
# Matches per host (about 5 minutes; quick: about 2):
#
#   bash scripts/bench.sh --matches        # or TESSARIN_BENCH_MODE=matches bash scripts/bench.sh
#
# measures one idle server (the idle stage above), then runs N servers on
# this machine, each with two players (a move every 100 ms, a shot every 2 s,
# "NEWGAME" after each decided game, PING probes) and two followers, for N =
# 1, 2, 4, 8, ... and then bisects, 10 s a step, each failed step tried once
# more, until a match misses 100.0 +- 0.2 frames/s or its players' probe p99
# reaches 5 ms. It reports the largest N, N per core, CPU (schedstat) and
# private dirty memory (smaps_rollup) per match and their ratio to the idle
# server, and the load generator's own CPU.
#
# The metaserver (about 12 minutes; quick: about 2):
#
#   bash scripts/bench.sh --meta           # or TESSARIN_BENCH_MODE=meta bash scripts/bench.sh
#
# starts a fresh tessarin-meta for N = 1,000, 5,000, 10,000 and 15,000 fake
# game servers (quick: 1,000 and 2,500), each a UDP socket of its own on
# 127.0.0.2, 127.0.0.3, ... (250 an address), brought up at 100 a second; once
# all are listed, 100 keep-alive readers ask for /servers.json 100 times a
# second for 20 s; then every tenth server stops and must leave the list within
# the miss limit while the rest stay. nginx (one worker) serves the same body to
# the same readers in the same run, as the reference. It reports the largest N
# listed exactly, CPU and private memory per thousand servers, p50/p99, and the
# load average at the start and end of each step.
# TESSARIN_BENCH_SIZES=10000 runs only that N; TESSARIN_BENCH_CPUS=0,1 runs
# both servers on CPUs 0 and 1 (taskset) and the load on the others;
# TESSARIN_BENCH_META=/path/to/tessarin-meta measures another metaserver binary.
#
# The watch pages (about 5 minutes; quick: about 1):
#
#   bash scripts/bench.sh --watch          # or TESSARIN_BENCH_MODE=watch bash scripts/bench.sh
#
# has two tessarin-bots play a match on a fresh tessarind that a fresh
# tessarin-meta lists, follows the match itself as the reference, and opens N
# WebSocket viewers of its watch page (N = 250, 500, 1,000, ... until a step
# fails, then bisected; 15 s a step, quick: 8 s). It reports p50/p99 of the
# delay from the reference's receipt of a game datagram to a viewer's receipt
# of the first state message that includes it, viewers kept, CPU and private
# memory per thousand viewers, and the largest N with every viewer kept and
# p99 <= 20 ms. TESSARIN_BENCH_SIZES=500,1000 runs only these N.
#
# The computer opponents (about 4 minutes; quick: about 1):
#
#   bash scripts/bench.sh --computer       # or TESSARIN_BENCH_MODE=computer bash scripts/bench.sh
#
# runs bench/computer_cpu.py: 20 lone browser seats on 20 local tessarind
# (gametime=1), then in the same run three windows of 20 s with no bot and
# three with a level-5 bot against each seat, alternating. In each window the
# metaserver's CPU time and the list's p50/p99 from tessarin-listread (100
# keep-alive readers of /servers.json, 100 requests a second); at the end the
# medians, the CPU per bot on the serving thread and the ratio of the list's
# p99 with the bots to that without. TESSARIN_BENCH_CPUS=14:8-13 pins the
# metaserver to the CPUs before the colon and the rest to those after it.
#
# The games kept (about 25 minutes; quick: about 4):
#
#   bash scripts/bench.sh --history        # or TESSARIN_BENCH_MODE=history bash scripts/bench.sh
#
# runs bench/historyload_main.cpp: a real tessarin-meta with a history file
# and recordall=1 records 24 real tessarinds, each with two tessarin-bots of
# mixed levels, for 100 s; those games are copied 100,000 times (quick:
# 10,000) into a fresh history file through the store's own interface, with
# a few thousand nicknames, times over 89 days and some games cut short (the
# disk is checked first; the bytes per game and the fill's time are told).
# A tessarin-meta on that file then answers /games, /games.json,
# /games.json?player=NICK, /players/NICK.json and /players/NICK to 100
# keep-alive readers asking 100 times a second, each beside nginx serving a
# body of the same bytes, three runs of 20 s (quick: one of 5 s), medians
# told; then /servers.json and a small page file (the serving loop's
# lateness, seen from outside) with 50 matches recorded at once and without
# any, alternating, on 50 tessarinds with bots and idle players.
# TESSARIN_BENCH_CPUS=12,13:2-11,14 runs the metaserver and nginx on the CPUs
# before the colon and the rest on those after it (without the colon: on all
# the others); TESSARIN_BENCH_HISTORY_DB=FILE keeps the database there and
# uses it as it is when it exists, and TESSARIN_BENCH_HISTORY_ONLY=reading or
# =recording then runs that step alone. TESSARIN_BENCH_JOBS=N builds with N jobs
# (default 4: the machine is often shared).
#
# The table and a final "BENCH key=value ..." line go to standard output.
# Ctrl-C stops the generator, which stops the server it started.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${TESSARIN_BENCH_MODE:-standard}"
for arg in "$@"; do
  case "$arg" in
    --matches) mode=matches ;;
    --meta) mode=meta ;;
    --watch) mode=watch ;;
    --computer) mode=computer ;;
    --history) mode=history ;;
    *) echo "usage: bash scripts/bench.sh [--matches | --meta | --watch | --computer | --history]" >&2; exit 2 ;;
  esac
done
case "$mode" in
  standard|matches|meta|watch|computer|history) ;;
  *) echo "TESSARIN_BENCH_MODE must be standard, matches, meta, watch, computer or history, not $mode" >&2; exit 2 ;;
esac

if [ "$mode" = computer ]; then
  bash scripts/deps.sh python3-websocket
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTESSARIN_TESTS=OFF >/dev/null
  cmake --build build-release -j"$(nproc)" --target tessarind tessarin-meta tessarin-listread
  computer_args=(build-release/tessarin-meta build-release/tessarind 20 20 --listread build-release/tessarin-listread
                 --rounds 3)
  if [ -n "${TESSARIN_BENCH_QUICK:-}" ] && [ "${TESSARIN_BENCH_QUICK}" != "0" ]; then
    computer_args=(build-release/tessarin-meta build-release/tessarind 20 5 --listread build-release/tessarin-listread
                   --rounds 1)
  fi
  if [ -n "${TESSARIN_BENCH_CPUS:-}" ]; then
    computer_args+=(--meta-cpus "${TESSARIN_BENCH_CPUS%%:*}" --load-cpus "${TESSARIN_BENCH_CPUS#*:}")
  fi
  # exec: a Ctrl-C reaches the driver, which stops what it started.
  exec /usr/bin/python3 bench/computer_cpu.py "${computer_args[@]}"
fi

if [ "$mode" = history ]; then
  bash scripts/deps.sh nginx-light
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTESSARIN_TESTS=OFF >/dev/null
  cmake --build build-release -j"${TESSARIN_BENCH_JOBS:-4}" \
    --target tessarind tessarin-meta tessarin-bot tessarin-historyload
  history_args=(--meta build-release/tessarin-meta --server build-release/tessarind --bot build-release/tessarin-bot
                --idle tests/meta/idle_player.py)
  if [ -n "${TESSARIN_BENCH_QUICK:-}" ] && [ "${TESSARIN_BENCH_QUICK}" != "0" ]; then
    history_args+=(--quick)
  fi
  if [ -n "${TESSARIN_BENCH_CPUS:-}" ]; then
    history_args+=(--cpus "${TESSARIN_BENCH_CPUS%%:*}")
    case "$TESSARIN_BENCH_CPUS" in
      *:*) history_args+=(--load-cpus "${TESSARIN_BENCH_CPUS#*:}") ;;
    esac
  fi
  if [ -n "${TESSARIN_BENCH_HISTORY_DB:-}" ]; then
    history_args+=(--db "$TESSARIN_BENCH_HISTORY_DB")
  fi
  # reading or recording: that step alone, on the database kept above.
  if [ -n "${TESSARIN_BENCH_HISTORY_ONLY:-}" ]; then
    history_args+=(--only "$TESSARIN_BENCH_HISTORY_ONLY")
  fi
  # exec: a Ctrl-C reaches the generator, which stops what it started.
  exec ./build-release/tessarin-historyload "${history_args[@]}"
fi

if [ "$mode" = meta ]; then
  bash scripts/deps.sh nginx-light
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTESSARIN_TESTS=OFF >/dev/null
  cmake --build build-release -j"$(nproc)" --target tessarin-meta tessarin-metaload
  meta_args=(--meta "${TESSARIN_BENCH_META:-build-release/tessarin-meta}")
  if [ -n "${TESSARIN_BENCH_QUICK:-}" ] && [ "${TESSARIN_BENCH_QUICK}" != "0" ]; then
    meta_args+=(--quick)
  fi
  # TESSARIN_BENCH_SIZES=10000,15000: only these numbers of servers.
  if [ -n "${TESSARIN_BENCH_SIZES:-}" ]; then
    meta_args+=(--sizes "$TESSARIN_BENCH_SIZES")
  fi
  if [ -n "${TESSARIN_BENCH_CPUS:-}" ]; then
    meta_args+=(--cpus "$TESSARIN_BENCH_CPUS")
  fi
  # exec: a Ctrl-C reaches the generator, which stops what it started.
  exec ./build-release/tessarin-metaload "${meta_args[@]}"
fi

if [ "$mode" = watch ]; then
  bash scripts/deps.sh
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTESSARIN_TESTS=OFF >/dev/null
  cmake --build build-release -j"$(nproc)" --target tessarind tessarin-meta tessarin-bot tessarin-watchload
  watch_args=(--meta build-release/tessarin-meta --server build-release/tessarind --bot build-release/tessarin-bot)
  if [ -n "${TESSARIN_BENCH_QUICK:-}" ] && [ "${TESSARIN_BENCH_QUICK}" != "0" ]; then
    watch_args+=(--quick)
  fi
  if [ -n "${TESSARIN_BENCH_SIZES:-}" ]; then
    watch_args+=(--sizes "$TESSARIN_BENCH_SIZES")
  fi
  # exec: a Ctrl-C reaches the generator, which stops what it started.
  exec ./build-release/tessarin-watchload "${watch_args[@]}"
fi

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
if [ "$mode" = matches ]; then
  args+=(--matches)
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
