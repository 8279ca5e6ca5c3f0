#!/usr/bin/env bash
# Installs the Debian packages the server and its tests need, and any further
# packages named as arguments, when any is missing.
set -euo pipefail
needed=(cmake g++ make pkg-config libsdl1.2-dev libsdl-net1.2-dev libgtest-dev libncurses-dev libboost-dev
        nlohmann-json3-dev tmux "$@")
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
