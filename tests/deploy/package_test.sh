#!/usr/bin/env bash
# Builds the Debian packages with the release recipe (packaging/build-packages.sh:
# hardening flags, no tests), checks them (tests/tools/package_check.sh
# --release: files, fields, lintian, hardening-check), then installs, removes
# and purges each one in a throw-away container from the local bookworm base
# image (scripts/container-base.sh), never on this machine, and checks what
# its maintainer scripts do with the units' state (deb-systemd-helper):
#   - installed: units recorded, neither enabled nor started; conffiles ours;
#   - removed: programs gone, conffiles kept, running units stopped (a
#     stand-in systemctl, with /run/systemd/system present, records the calls
#     and names two running tessarind@ instances);
#   - purged: conffiles, the links of a unit the operator enabled, the
#     helper's record and the metaserver's saved list gone.
#
#   bash tests/deploy/package_test.sh [PACKAGES]     (root; PACKAGES: the recipe's
#                                                    folder, default build-packages)
#
# Exit status 0: passed; 1: failed; 77: skipped, because this machine cannot
# run containers at all (the reason is printed).
set -euo pipefail
cd "$(dirname "$0")/../.."

packages_dir=${1:-build-packages}
base=localhost/bookworm-base
image=localhost/tessarin-package-test:deps
name=tessarin-package-test-$$
# The options that let runc start containers on these machines (as in
# image_test.sh); no network: the packages install with dpkg alone.
run=(podman --runtime runc --cgroup-manager=cgroupfs run --network=none
     --ulimit nofile=1024:20000 --ulimit nproc=1000:1000)

work=$(mktemp -d)
cleanup() {
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }

if [ "$(id -u)" != 0 ] && ! command -v podman >/dev/null; then
  echo "SKIP: podman is not installed and installing it needs root"
  exit 77
fi

t=$(date +%s)
bash packaging/build-packages.sh "$packages_dir" >"$work/recipe.log" 2>&1 ||
  { tail -n 40 "$work/recipe.log" >&2; echo "FAIL: the release recipe failed (log above)" >&2; exit 1; }
echo "packages built: $(elapsed "$t"): $(cd "$packages_dir" && echo *.deb)"

t=$(date +%s)
bash tests/tools/package_check.sh --release "$packages_dir"
echo "package check: $(elapsed "$t")"

t=$(date +%s)
bash scripts/container-base.sh "$base"
echo "base image: $(elapsed "$t")"
if ! probe=$(timeout 60 "${run[@]}" --rm "$base" true 2>&1); then
  echo "SKIP: this machine cannot run containers with podman and runc: $probe"
  exit 77
fi

# The packages' dependencies, installed from Debian in a layer of their own
# that podman keeps while the list stays the same; the test then installs
# our packages with dpkg alone, without the network.
t=$(date +%s)
depends=$(for deb in "$packages_dir"/*.deb; do dpkg-deb -f "$deb" Depends; done |
          tr ',' '\n' | awk 'NF { print $1 }' | grep -v '^tessarin' | sort -u | tr '\n' ' ')
cat >"$work/Containerfile" <<CONTAINERFILE
FROM $base
RUN apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $depends \\
 && rm -rf /var/lib/apt/lists/*
CONTAINERFILE
timeout 900 podman build --network=host --layers -f "$work/Containerfile" -t "$image" "$work" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; echo "FAIL: the dependencies' image does not build (log above)" >&2; exit 1; }
echo "dependencies' image ($depends): $(elapsed "$t")"

mkdir "$work/debs"
cp "$packages_dir"/*.deb "$work/debs/"
cat >"$work/inside.sh" <<'INSIDE'
set -u
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect() {  # expect DESCRIPTION COMMAND...: the command succeeds
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}
refuse() {  # refuse DESCRIPTION COMMAND...: the command fails
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then fail "$what"; else pass "$what"; fi
}
# deb-systemd-helper answers only as if from a maintainer script of the package.
dsh() { DPKG_MAINTSCRIPT_PACKAGE=$package deb-systemd-helper "$@"; }
status() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' '; }
links() { find /etc/systemd/system -name "$1" 2>/dev/null | sort | tr '\n' ' '; }

# A stand-in for systemctl when systemd "runs" (/run/systemd/system exists):
# it records each call and names two running tessarind@ instances.
install_systemctl() {
  mkdir -p /run/systemd/system
  cat >/usr/local/bin/systemctl <<'STUB'
#!/bin/sh
echo "$*" >>/tmp/systemctl.log
case "$*" in
  *list-units*tessarind@*) printf 'tessarind@duel.service loaded active running Tessarin\ntessarind@league.service loaded active running Tessarin\n' ;;
  --version*) echo "systemd 252 (252)" ;;
esac
exit 0
STUB
  chmod 755 /usr/local/bin/systemctl
  : >/tmp/systemctl.log
}
remove_systemctl() { rm -rf /run/systemd/system /usr/local/bin/systemctl; }

# package  conffile  units...
cycle() {
  local package=$1 conffile=$2; shift 2
  local units=("$@") unit deb program
  deb=$(ls /debs/"${package}"_*.deb)
  program=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\// { print substr($6, 2); exit }')
  echo "== $package"

  expect "$package installs with dpkg alone" dpkg -i "$deb"
  [ "$(status "$package")" = ii ] && pass "$package is installed" || fail "$package: status $(status "$package")"
  # The program starts: its libraries are there (Depends is complete).
  local out
  out=$("$program" --help 2>&1)
  if [ ! -f "$program" ] || [ ! -x "$program" ] || grep -q "error while loading shared libraries" <<<"$out"; then
    fail "$package: $program does not start: $out"
  else
    pass "$package: $program starts ($(head -n 1 <<<"$out"))"
  fi
  if [ -n "$conffile" ]; then
    dpkg-query -W -f='${Conffiles}\n' "$package" | grep -q "^ $conffile " &&
      pass "$package: $conffile is a conffile" || fail "$package: $conffile is not a conffile"
  fi
  for unit in "${units[@]}"; do
    expect "$package: $unit is recorded by deb-systemd-helper (update-state ran)" dsh debian-installed "$unit"
    refuse "$package: $unit is not enabled on install" dsh is-enabled "$unit"
  done
  [ -z "$(links "${package}*")" ] && pass "$package: no unit links after install" || fail "$package: links after install: $(links "${package}*")"

  if [ ${#units[@]} -gt 0 ]; then
    # The operator enables the first unit; purge must take its links away.
    dsh enable "${units[0]}" >/dev/null 2>&1
    [ -n "$(links "${units[0]}")" ] && pass "$package: ${units[0]} enabled by the operator" ||
      fail "$package: enabling ${units[0]} made no link"
    # Removal as if systemd ran: prerm stops the units.
    install_systemctl
  fi
  # A conffile the operator edited stays through removal.
  [ -n "$conffile" ] && echo "# edited by the operator" >>"$conffile"
  expect "$package removes" dpkg -r "$package"
  # Without conffiles nothing is left to keep: removal leaves no trace.
  local removed=rc
  [ -z "$conffile" ] && removed=un
  [ "$(status "$package")" = "$removed" ] || { [ "$removed" = un ] && [ -z "$(status "$package")" ]; } &&
    pass "$package: removed (status $removed)" || fail "$package: status '$(status "$package")' after removal, expected $removed"
  refuse "$package: $program is gone" test -e "$program"
  if [ -n "$conffile" ]; then
    grep -q "edited by the operator" "$conffile" 2>/dev/null && pass "$package: the edited $conffile is kept" ||
      fail "$package: $conffile is lost on removal"
  fi
  if [ ${#units[@]} -gt 0 ]; then
    local stopped
    stopped=$(grep '^stop ' /tmp/systemctl.log | cut -d' ' -f2- | sort | tr '\n' ' ')
    [ "$stopped" = "$EXPECT_STOPPED" ] && pass "$package: prerm stopped: $stopped" ||
      fail "$package: prerm stopped '$stopped', expected '$EXPECT_STOPPED'"
    grep -Eq '^(start|enable|restart)' /tmp/systemctl.log && fail "$package: removal started or enabled a unit: $(cat /tmp/systemctl.log)"
    remove_systemctl
  fi

  expect "$package purges" dpkg -P "$package"
  [ -z "$(status "$package")" ] || [ "$(status "$package")" = un ] && pass "$package: purged" || fail "$package: status $(status "$package") after purge"
  [ -n "$conffile" ] && refuse "$package: $conffile is gone" test -e "$conffile"
  for unit in "${units[@]}"; do
    refuse "$package: deb-systemd-helper forgot $unit" dsh debian-installed "$unit"
  done
  [ -z "$(links "${package}*")" ] && pass "$package: no unit links left" || fail "$package: links left: $(links "${package}*")"
}

EXPECT_STOPPED="tessarind.service tessarind@duel.service tessarind@league.service "
cycle tessarind /etc/tessarin/server.conf tessarind.service tessarind@.service
if ls /debs/tessarin-meta_*.deb >/dev/null 2>&1; then
  # The saved list, as systemd keeps a DynamicUser's StateDirectory.
  mkdir -p /var/lib/private/tessarin-meta && echo saved >/var/lib/private/tessarin-meta/servers.state
  ln -s private/tessarin-meta /var/lib/tessarin-meta
  EXPECT_STOPPED="tessarin-meta.service "
  cycle tessarin-meta /etc/tessarin/meta.conf tessarin-meta.service
  refuse "tessarin-meta: the saved list is gone after purge" test -e /var/lib/private/tessarin-meta
  refuse "tessarin-meta: the state link is gone after purge" test -L /var/lib/tessarin-meta
fi
cycle tessarin-clients ""
refuse "nothing of ours is left in /etc/tessarin" test -e /etc/tessarin

# A player installs no server.
dpkg -i /debs/tessarin-clients_*.deb >/dev/null 2>&1
refuse "tessarin-clients alone installs no server" test -e /usr/bin/tessarind
dpkg -P tessarin-clients >/dev/null 2>&1

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
INSIDE

t=$(date +%s)
status=0
timeout 300 "${run[@]}" --rm --name "$name" -v "$work/debs:/debs:ro" -v "$work/inside.sh:/inside.sh:ro" \
  "$image" bash /inside.sh || status=$?
echo "install, remove and purge in the container: $(elapsed "$t")"
if [ "$status" != 0 ]; then
  echo "FAIL: the packages' install, remove and purge (status $status)" >&2
  exit 1
fi
echo "package test passed"
