#!/usr/bin/env bash
# Sets up, builds and starts the server with the shipped server.conf.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target tessarind
exec ./build/tessarind server.conf
