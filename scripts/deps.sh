#!/usr/bin/env bash
# Installs the Debian packages the server and its tests need, and any further
# packages named as arguments, when any is missing. Packages named after
# --no-install-recommends are installed without their recommendations (the
# browser for the page tests would otherwise bring a desktop's worth).
# `nodejs` is installed only when no `node` command exists: a machine may
# have another build of Node, which Debian's would conflict with; `npm`
# likewise only when no `npm` command exists.
set -euo pipefail
needed=(cmake g++ make pkg-config libsdl1.2-dev libsdl-net1.2-dev libgtest-dev libncurses-dev tmux
        libboost-dev nlohmann-json3-dev libssl-dev iproute2 libsqlite3-dev zlib1g-dev)
lean=()
for arg in "$@"; do
  if [ "$arg" = --no-install-recommends ]; then
    lean_mode=1
  elif [ "$arg" = nodejs ] && command -v node >/dev/null; then
    continue
  elif [ "$arg" = npm ] && command -v npm >/dev/null; then
    continue
  elif [ -n "${lean_mode:-}" ]; then
    lean+=("$arg")
  else
    needed+=("$arg")
  fi
done
# Prints the packages of its arguments that are not installed.
missing_of() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${needed[@]}")
mapfile -t missing_lean < <(missing_of ${lean[@]+"${lean[@]}"})
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_lean[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get install -y -qq "${missing[@]}"
  fi
  if [ ${#missing_lean[@]} -gt 0 ]; then
    echo "Installing without recommendations: ${missing_lean[*]}"
    apt-get install -y -qq --no-install-recommends "${missing_lean[@]}"
  fi
fi
