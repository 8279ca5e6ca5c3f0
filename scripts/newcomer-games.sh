#!/usr/bin/env bash
# The scripted newcomer's games against the web demo's level-1 bot, on a
# phone-sized page in headless Chromium: it only shoots, a tap a second.
# Prints each game, the wins with their 95 % interval and the median game
# length (docs/bot-levels.md has a run). Not part of the test suite: the
# games run in real time and take minutes.
#
#   scripts/newcomer-games.sh [BUILD_DIR [GAMES [SEED]]]    # default: build 20 27
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
for program in tessarin-meta tessarind tessarin-bot; do
  if [ ! -x "$build/$program" ]; then
    echo "no $build/$program: build first (cmake -S . -B $build && cmake --build $build)" >&2
    exit 1
  fi
done
# Debian's python3, the one with python3-websocket.
exec /usr/bin/python3 scripts/newcomer_games.py "$build" "${2:-20}" "${3:-27}"
