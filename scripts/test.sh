#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Beyond the build's packages: lintian, systemd-analyze, dpkg-shlibdeps and man
# for the packaging tests, python3-yaml for the deployment examples' test,
# Chromium (without its recommendations) and python3-websocket for the
# metaserver's page test, Node for its pages' script tests, npm to install
# the pinned axe-core the pages' accessibility test injects.
bash scripts/deps.sh lintian systemd dpkg-dev man-db python3-yaml python3-websocket nodejs npm \
  --no-install-recommends chromium
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
# The suites run side by side, two per core: most of their time is spent
# waiting for games, time-outs and the network, not on a core (the browser
# tests take one Chromium at a time). The soak, which measures timing, runs
# alone.
ctest --test-dir build --output-on-failure --timeout 300 -j"$(( 2 * $(nproc) ))" -E '^Soak\.'
ctest --test-dir build --output-on-failure --timeout 300 -R '^Soak\.'
