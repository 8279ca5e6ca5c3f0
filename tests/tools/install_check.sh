#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what an operator gets:
# the binaries, the sample configuration, and unit files systemd accepts.
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/tessarin-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tessarind bin/tessarin-bot bin/tessarin-watch bin/tessarin-play etc/tessarin/server.conf \
         lib/systemd/system/tessarind.service lib/systemd/system/tessarind@.service; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
units="$prefix/lib/systemd/system"
grep -qx "ExecStart=$prefix/bin/tessarind /etc/tessarin/server.conf" "$units/tessarind.service"
grep -qx "ExecStart=$prefix/bin/tessarind /etc/tessarin/%i.conf" "$units/tessarind@.service"
for unit in "$units/tessarind.service" "$units/tessarind@.service"; do
  grep -qx "RestartPreventExitStatus=3 4" "$unit"
  grep -qx "Restart=on-failure" "$unit"
  grep -qx "DynamicUser=yes" "$unit"
done
if command -v systemd-analyze >/dev/null 2>&1; then
  # A template is verified through an instance of it.
  ln -s tessarind@.service "$units/tessarind@duel.service"
  (cd "$units" && systemd-analyze verify ./tessarind.service ./tessarind@duel.service)
  echo "systemd-analyze verify accepted both units"
else
  echo "systemd-analyze not available: unit files checked by content only"
fi
