#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what an operator gets:
# the binaries, the sample configurations, the man pages (rendered without a
# warning), the documentation of each package, and unit files that systemd
# accepts and rates at an exposure of at most 2.0 (the metaserver's too, when
# it is in the build). Exits 77 (skipped) after the other checks
# when systemd-analyze or man is missing.
set -euo pipefail
build="$1"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
prefix="$(mktemp -d /tmp/tessarin-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(bin/tessarind bin/tessarin-bot bin/tessarin-watch etc/tessarin/server.conf
          lib/systemd/system/tessarind.service lib/systemd/system/tessarind@.service
          share/man/man6/tessarind.6.gz share/man/man6/tessarin-bot.6.gz share/man/man6/tessarin-watch.6.gz
          share/doc/tessarind/README.md share/doc/tessarind/copyright share/doc/tessarind/changelog.Debian.gz
          share/doc/tessarind/docs/players.md share/doc/tessarind/docs/operators.md share/doc/tessarind/docs/developers.md
          share/doc/tessarin-clients/copyright share/doc/tessarin-clients/changelog.Debian.gz)
[ -e "$build/tessarin-play" ] && expected+=(bin/tessarin-play share/man/man6/tessarin-play.6.gz)
meta=no
if [ -e "$build/tessarin-meta" ]; then
  meta=yes
  expected+=(bin/tessarin-meta etc/tessarin/meta.conf lib/systemd/system/tessarin-meta.service
             share/man/man6/tessarin-meta.6.gz share/doc/tessarin-meta/copyright
             share/doc/tessarin-meta/changelog.Debian.gz)
fi
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done

units="$prefix/lib/systemd/system"
grep -qx "ExecStart=$prefix/bin/tessarind /etc/tessarin/server.conf" "$units/tessarind.service"
grep -qx "ExecStart=$prefix/bin/tessarind /etc/tessarin/%i.conf" "$units/tessarind@.service"
unit_lines=("Type=notify" "NotifyAccess=main" "WatchdogSec=10" "Environment=TESSARIN_LOG=events"
            "Restart=always" "RestartPreventExitStatus=3 4" "DynamicUser=yes" "UMask=0077"
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" "SystemCallArchitectures=native"
            "SystemCallFilter=@system-service")
for unit in "$units/tessarind.service" "$units/tessarind@.service"; do
  for line in "${unit_lines[@]}"; do
    grep -qx "$line" "$unit" || { echo "$(basename "$unit") lacks the line: $line"; exit 1; }
  done
done

if [ "$meta" = yes ]; then
  cmp -s "$prefix/etc/tessarin/meta.conf" "$source_dir/meta.conf" || { echo "etc/tessarin/meta.conf is not the sample"; exit 1; }
  grep -qx "ExecStart=$prefix/bin/tessarin-meta /etc/tessarin/meta.conf" "$units/tessarin-meta.service" ||
    { echo "tessarin-meta.service: $(grep ExecStart "$units/tessarin-meta.service")"; exit 1; }
  for line in "Type=notify" "DynamicUser=yes" "StateDirectory=tessarin-meta" "RestartPreventExitStatus=3 4" \
              "LimitNOFILE=8192"; do
    grep -qx "$line" "$units/tessarin-meta.service" || { echo "tessarin-meta.service lacks the line: $line"; exit 1; }
  done
fi

# The server's man page documents every key of the sample configuration and
# every variable the server reads.
page="$build/man/tessarind.6"
for key in $(sed -n 's/^\([a-z]*\)=.*/\1/p' "$source_dir/server.conf"); do
  grep -q "^\.BI $key=" "$page" || { echo "tessarind.6 does not document the key $key"; exit 1; }
done
for variable in TESSARIN_METASERVER TESSARIN_LOG NOTIFY_SOCKET WATCHDOG_USEC JOURNAL_STREAM; do
  grep -q "^\.B $variable\$" "$page" || { echo "tessarind.6 does not document $variable"; exit 1; }
done

missing_tools=()
if command -v man >/dev/null 2>&1 && command -v lexgrog >/dev/null 2>&1; then
  # Every page the build makes, tessarin-play's included; at 80 columns.
  for page in "$build"/man/*.6; do
    warnings="$(MANWIDTH=80 LC_ALL=C.UTF-8 timeout 30 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { echo "man --warnings on $(basename "$page"):"; echo "$warnings"; exit 1; }
    lexgrog "$page" >/dev/null || { echo "lexgrog finds no NAME line in $(basename "$page")"; exit 1; }
  done
  echo "man pages render without warnings"
else
  missing_tools+=("man/lexgrog (package man-db)")
fi

if command -v systemd-analyze >/dev/null 2>&1; then
  # A template is verified through an instance of it.
  ln -s tessarind@.service "$units/tessarind@duel.service"
  # Documentation=man:tessarind(6) must resolve to the installed page.
  checked_units=(tessarind.service tessarind@duel.service)
  [ "$meta" = yes ] && checked_units+=(tessarin-meta.service)
  (cd "$units" && MANPATH="$prefix/share/man" timeout 60 systemd-analyze verify "${checked_units[@]/#/./}")
  echo "systemd-analyze verify accepted the units: ${checked_units[*]}"
  for unit in "${checked_units[@]}"; do
    report="$(cd "$units" && timeout 60 systemd-analyze security --offline=yes --no-pager "./$unit" 2>&1)"
    score="$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$report")"
    [ -n "$score" ] || { echo "no exposure level for $unit:"; echo "$report"; exit 1; }
    awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' ||
      { echo "$unit: exposure $score, above 2.0:"; grep '✗' <<<"$report"; exit 1; }
    echo "$unit: exposure $score"
  done
else
  missing_tools+=("systemd-analyze (package systemd)")
fi

if [ ${#missing_tools[@]} -gt 0 ]; then
  echo "SKIPPED in part, not installed: ${missing_tools[*]}"
  exit 77
fi
